// Selection chains around a cursor, from the smallest piece to the whole text.
#include "selection.h"

#include "cursor_marker.h"
#include "deep_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvex::features {
namespace {

// The chain from the smallest range out, as "start-end" texts (characters on
// line 0, "line:character" elsewhere).
std::vector<std::string> chain_of(const lsp::SelectionRange& range) {
    std::vector<std::string> out;
    // Follows parent links outward until a link has none.
    for (const lsp::SelectionRange* link = &range; link != nullptr; link = link->parent.get()) {
        out.push_back(range_text(link->range));
    }
    return out;
}

TEST(SelectionRanges, ChainFromTheSmallestPieceToTheWholeText) {
    struct Case {
        std::string_view marked;
        std::vector<std::string> chain;
    };
    // Inner pieces come first: a name, a tag's inner expression, the tag, a block's body, the
    // block, then the whole text. An open tag's inner text widens straight to its block. A range
    // equal to the one inside it appears only once, so a block that spans the whole text ends the
    // chain.
    const Case cases[] = {
        {"^", {"0-0"}},
        {"{{^name}}", {"2-6", "0-8"}},
        {"^{{ name }}", {"0-10"}},
        {"{{ ^name }}", {"3-7", "0-10"}},
        {"{{ lookup a ^b }}", {"12-13", "3-13", "0-16"}},
        {"{{#if a}}hel^lo{{/if}}", {"9-14", "0-21"}},
        {"{{#if ^a}}hello{{/if}}", {"3-7", "0-21"}},
        {"{{#if a}}x{{/i^f}}", {"0-17"}},
        {"ab{{#if a}}x{{else}}{{#with b}}{{^y}}{{/with}}{{/if}}",
         {"33-34", "31-36", "20-45", "2-52", "0-52"}},
        {"x\n{{na^me}}\n", {"1:2-1:6", "1:0-1:8", "0-2:0"}},
        // Where two siblings meet, the larger one does not contain the smaller
        // and stays out of the chain.
        {"ab^{{x}}", {"0-2", "0-7"}},
        {"{{a}}^{{bb}}", {"0-5", "0-11"}},
    };
    for (const Case& c : cases) {
        const MarkedText cursor = mark_cursor(c.marked);
        const std::vector<lsp::SelectionRange> ranges =
            selection_ranges(cursor.text, std::vector<lsp::Position>{cursor.position});
        ASSERT_EQ(ranges.size(), 1u);
        EXPECT_EQ(chain_of(ranges[0]), c.chain) << c.marked;
    }
}

TEST(SelectionRanges, OneChainPerPositionInOrder) {
    const std::string text = "{{a}} {{bb}}";
    const std::vector<lsp::SelectionRange> ranges =
        selection_ranges(text, std::vector<lsp::Position>{{0, 9}, {0, 2}, {3, 0}});
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(chain_of(ranges[0]), (std::vector<std::string>{"8-10", "6-12", "0-12"}));
    EXPECT_EQ(chain_of(ranges[1]), (std::vector<std::string>{"2-3", "0-5", "0-12"}));
    EXPECT_EQ(chain_of(ranges[2]), (std::vector<std::string>{"6-12", "0-12"}));
    EXPECT_TRUE(selection_ranges(text, {}).empty());
    // The outermost link is encoded with no parent field.
    EXPECT_EQ(lsp::to_json(ranges[2]), nlohmann::json::parse(R"({
        "range": {"start": {"line": 0, "character": 6}, "end": {"line": 0, "character": 12}},
        "parent": {"range": {"start": {"line": 0, "character": 0},
                             "end": {"line": 0, "character": 12}}}})"));
}

TEST(SelectionRanges, DeepNestingIsBuiltAndEncodedWithoutRecursion) {
    constexpr std::uint32_t depth = testing::DEEP_LEVELS;
    // The middle text puts `{{name}}` on line `depth`, below all the open tags, so character 3 is
    // inside the name.
    const std::string text = testing::nested_template("{{#if a}}\n", "{{name}}\n", "{{/if}}\n");
    const std::vector<lsp::SelectionRange> ranges =
        selection_ranges(text, std::vector<lsp::Position>{{depth, 3}});
    ASSERT_EQ(ranges.size(), 1u);
    // The count works because of the trailing newline after the last close tag: it makes the whole
    // text larger than the outermost block, so both appear in the chain.
    std::size_t links = 0;
    for (const lsp::SelectionRange* link = &ranges[0]; link != nullptr; link = link->parent.get()) {
        ++links;
    }
    // The name, the tag, every block and the whole text.
    EXPECT_EQ(links, static_cast<std::size_t>(depth) + 3);
    // Encoding walks the same chain; its first range starts on line `depth`.
    const nlohmann::json encoded = lsp::to_json(ranges[0]);
    EXPECT_EQ(encoded["range"]["start"]["line"], depth);
}

} // namespace
} // namespace corvex::features
