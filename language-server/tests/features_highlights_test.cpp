// Document highlights: a block's name in its open and close tags.
#include "highlights.h"

#include "cursor_marker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvex::features {
namespace {

// Each highlight as "start-end"; all of them must be of kind Text.
std::vector<std::string> highlights_at(std::string_view marked) {
    const MarkedText cursor = mark_cursor(marked);
    std::vector<std::string> out;
    for (const lsp::DocumentHighlight& highlight :
         document_highlights(cursor.text, cursor.position)) {
        EXPECT_EQ(highlight.kind, lsp::HIGHLIGHT_KIND_TEXT);
        out.push_back(range_text(highlight.range));
    }
    return out;
}

TEST(DocumentHighlights, BlockNameInTheOpenAndCloseTags) {
    struct Case {
        std::string_view marked;
        std::vector<std::string> highlights;
    };
    const std::vector<std::string> each{"3-7", "19-23"};
    const Case cases[] = {
        {"{{#^each items}}x{{/each}}", each},
        {"{{#each^ items}}x{{/each}}", each},
        {"{{#each items}}x^{{/each}}", each},
        {"{{#each items}}x{{/each}^}", each},
        {"{{#each items}}x{{/each}}^", each},
        {"{{#each it^ems}}x{{/each}}", {}},
        {"{{#each items}}^x{{/each}}", {}},
        {"^{{#each items}}x{{/each}}", {}},
        {"{{#each items}}x{{el^se}}y{{/each}}", {}},
        {"{{#ea^ch items}}x", {"3-7"}},
        {"^", {}},
        {"{{#if a}}{{#ea^ch b}}{{/each}}{{/if}}", {"12-16", "23-27"}},
        {"{{#if a}}{{#each b}}{{/each}}{{/i^f}}", {"3-5", "32-34"}},
        {"{{#if a}}{{else}}{{#wi^th b}}{{/with}}{{/if}}", {"20-24", "31-35"}},
        {"{{~#each a~}}{{~/ea^ch~}}", {"4-8", "17-21"}},
        // Close tags that name the block differently: their own name is highlighted.
        {"{{#if_so^me x}}y{{/if}}", {"3-10", "18-20"}},
        {"{{#ea^ch x}}{{/ each_ref }}", {"3-7", "15-23"}},
        {"{{#\xC3\xA9^t x}}{{/\xC3\xA9t}}", {"3-5", "12-14"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(highlights_at(c.marked), c.highlights) << c.marked;
    }
}

} // namespace
} // namespace corvex::features
