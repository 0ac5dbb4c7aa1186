// Folding ranges and document symbols: which blocks fold, in what order, and
// how symbols nest, down to 100,000 levels.
#include "features/document_symbols.h"
#include "features/folding.h"

#include "deep_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvex::server {
namespace {

// Each range as "startLine:startCharacter-endLine:endCharacter collapsedText".
std::vector<std::string> folds(std::string_view text) {
    std::vector<std::string> out;
    for (const FoldingRange& range : folding_ranges(text)) {
        out.push_back(std::to_string(range.start_line) + ":" +
                      std::to_string(range.start_character.value_or(99)) + "-" +
                      std::to_string(range.end_line) + ":" +
                      std::to_string(range.end_character.value_or(99)) + " " +
                      range.collapsed_text.value_or(""));
    }
    return out;
}

TEST(FoldingRanges, BlocksWhoseTagsAreOnDifferentLines) {
    struct Case {
        std::string_view text;
        std::vector<std::string> folds;
    };
    const Case cases[] = {
        {"{{#if a}}x{{/if}}", {}},
        {"{{#if a}}\nbody\n{{/if}}", {"0:9-2:0 if \u2026"}},
        {"{{#if a}}x\n  {{/if}}", {"0:9-1:2 if \u2026"}},
        {"\u00e9{{#if a}}\n{{/if}}", {"0:10-1:0 if \u2026"}},
        // An unclosed block does not fold; the closed blocks inside it do.
        {"{{#if a}}\n{{#each b}}\nx\n{{/each}}\n", {"1:11-3:0 each \u2026"}},
        {"{{#if a}}\n{{#with b}}x{{/with}}\n{{else}}\n{{#each c}}\ny\n{{/each}}\n{{/if}}",
         {"0:9-6:0 if \u2026", "3:11-5:0 each \u2026"}},
        {"{{{{raw}}}}\nx\n{{{{/raw}}}}{{!--\nc\n--}}{{x}}", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(folds(c.text), c.folds) << c.text;
    }
    const std::vector<FoldingRange> ranges = folding_ranges("{{#if a}}\nbody\n{{/if}}");
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(to_json(ranges[0]), nlohmann::json::parse(R"({
        "collapsedText": "if \u2026", "endCharacter": 0, "endLine": 2, "kind": "region",
        "startCharacter": 9, "startLine": 0})"));
}

// Symbols as "name(children...)" with siblings separated by commas.
std::string outline(const std::vector<DocumentSymbol>& symbols) {
    std::string out;
    // Iterative so that the deep test can use it too.
    struct Frame {
        const std::vector<DocumentSymbol>* list;
        std::size_t next;
    };
    std::vector<Frame> stack{{&symbols, 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next >= frame.list->size()) {
            stack.pop_back();
            if (!stack.empty()) {
                out += ")";
            }
            continue;
        }
        if (frame.next > 0) {
            out += ",";
        }
        const DocumentSymbol& symbol = (*frame.list)[frame.next++];
        out += symbol.name;
        if (symbol.children && !symbol.children->empty()) {
            out += "(";
            stack.push_back(Frame{&*symbol.children, 0});
        }
    }
    return out;
}

TEST(DocumentSymbols, OneSymbolPerBlockNestedAsWritten) {
    struct Case {
        std::string_view text;
        std::string outline;
    };
    const Case cases[] = {
        {"{{#each items}}{{#if a}}{{/if}}{{else}}{{#with b}}{{/with}}{{/each}}"
         "{{#unless c}}{{/unless}}",
         "each(if,with),unless"},
        {"{{#if a}}{{#with b}}x{{/with}}", "if(with)"},
        {"{{{{raw}}}}{{#if a}}{{/if}}{{{{/raw}}}}{{! {{#if a}} }}{{x}}", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outline(document_symbols(c.text)), c.outline) << c.text;
    }
}

TEST(DocumentSymbols, MembersOfASymbol) {
    const std::vector<DocumentSymbol> symbols =
        document_symbols("x\n{{#each items as |i|}}\n{{#if i}}y{{/if}}\n{{/each}}");
    ASSERT_EQ(symbols.size(), 1u);
    EXPECT_EQ(to_json(symbols[0]), nlohmann::json::parse(R"({
        "name": "each", "detail": "each items as |i|", "kind": 3,
        "range": {"start": {"line": 1, "character": 0}, "end": {"line": 3, "character": 9}},
        "selectionRange": {"start": {"line": 1, "character": 3},
                           "end": {"line": 1, "character": 7}},
        "children": [{
            "name": "if", "detail": "if i", "kind": 3, "children": [],
            "range": {"start": {"line": 2, "character": 0}, "end": {"line": 2, "character": 17}},
            "selectionRange": {"start": {"line": 2, "character": 3},
                               "end": {"line": 2, "character": 5}}}]})"));
}

TEST(DocumentSymbols, UnclosedAndUnnamedBlocks) {
    // An unclosed block ends where its last child ends.
    const std::vector<DocumentSymbol> unclosed = document_symbols("{{#if a}}{{#with b}}x{{/with}}");
    ASSERT_EQ(unclosed.size(), 1u);
    EXPECT_EQ(unclosed[0].range, (Range{{0, 0}, {0, 30}}));
    // The protocol wants a name that is not empty.
    const std::vector<DocumentSymbol> unnamed = document_symbols("{{#}}");
    ASSERT_EQ(unnamed.size(), 1u);
    EXPECT_EQ(unnamed[0].name, "(unnamed block)");
    EXPECT_EQ(unnamed[0].detail, "");
    EXPECT_EQ(block_symbol("{{x}}", parse_template("{{x}}").nodes[0]), std::nullopt);
}

// 100,000 nested blocks, one per line. Folding and symbols are separate tests so
// that ctest runs them side by side: each is slow under the sanitizers.
std::string deep_blocks() {
    return testing::nested_template("{{#if a}}\n", "", "{{/if}}\n");
}

constexpr std::size_t DEEP = testing::DEEP_LEVELS;

TEST(FoldingRanges, DeepNestingIsBuiltWithoutRecursion) {
    const std::vector<FoldingRange> ranges = folding_ranges(deep_blocks());
    ASSERT_EQ(ranges.size(), static_cast<std::size_t>(DEEP));
    EXPECT_EQ(ranges.back().start_line, static_cast<std::uint32_t>(DEEP - 1));
    EXPECT_EQ(ranges.back().end_line, static_cast<std::uint32_t>(DEEP));
}

TEST(DocumentSymbols, DeepNestingIsBuiltAndEncodedWithoutRecursion) {
    const std::vector<DocumentSymbol> symbols = document_symbols(deep_blocks());
    ASSERT_EQ(symbols.size(), 1u);
    const nlohmann::json encoded = to_json(symbols[0]);
    std::size_t levels = 0;
    for (const nlohmann::json* node = &encoded; node != nullptr; ++levels) {
        const nlohmann::json& children = (*node)["children"];
        node = children.empty() ? nullptr : &children[0];
    }
    EXPECT_EQ(levels, static_cast<std::size_t>(DEEP));
}

} // namespace
} // namespace corvex::server
