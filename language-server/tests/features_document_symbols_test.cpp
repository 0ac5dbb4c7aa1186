// Document symbols: how symbols nest and what they hold, down to 100,000 levels.
#include "document_symbols.h"

#include "deep_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvex::features {
namespace {

// Symbols as "name(children...)" with siblings separated by commas.
std::string outline(const std::vector<lsp::DocumentSymbol>& symbols) {
    // Walks the tree depth first with an explicit stack of sibling lists, so the output order
    // matches a recursive print. For example, "each(if,with),unless" is each's two children in
    // parentheses, then a comma before its sibling.
    std::string out;
    // Iterative so that the deep test can use it too.
    struct Frame {
        // The sibling list being printed. It points into `symbols` or into a symbol's children,
        // neither of which this function changes while it walks.
        const std::vector<lsp::DocumentSymbol>* list;
        // Index of the next sibling to print; the frame is finished once this reaches the list's
        // size.
        std::size_t next;
    };
    std::vector<Frame> stack{{&symbols, 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next >= frame.list->size()) {
            stack.pop_back();
            // Only child lists were opened with "(", so popping the top-level list adds no ")".
            if (!stack.empty()) {
                out += ")";
            }
            continue;
        }
        if (frame.next > 0) {
            out += ",";
        }
        // Advancing before descending makes this frame resume at the following sibling once the
        // children's frame is popped.
        const lsp::DocumentSymbol& symbol = (*frame.list)[frame.next++];
        out += symbol.name;
        // An absent and an empty children list both print the bare name, so a leaf reads "if", not
        // "if()".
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
    // The blocks in an `else` branch nest under the same block as the first branch, and an
    // unclosed block still counts. Raw blocks, comments and plain tags give no symbol.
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
    const std::vector<lsp::DocumentSymbol> symbols =
        document_symbols("x\n{{#each items as |i|}}\n{{#if i}}y{{/if}}\n{{/each}}");
    ASSERT_EQ(symbols.size(), 1u);
    EXPECT_EQ(lsp::to_json(symbols[0]), nlohmann::json::parse(R"({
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
    const std::vector<lsp::DocumentSymbol> unclosed =
        document_symbols("{{#if a}}{{#with b}}x{{/with}}");
    ASSERT_EQ(unclosed.size(), 1u);
    // 30 is where "{{/with}}" ends: 9 + 11 + 1 + 9 characters.
    EXPECT_EQ(unclosed[0].range, (lsp::Range{{0, 0}, {0, 30}}));
    // The protocol wants a name that is not empty.
    const std::vector<lsp::DocumentSymbol> unnamed = document_symbols("{{#}}");
    ASSERT_EQ(unnamed.size(), 1u);
    // The name falls back to a fixed placeholder, but detail stays empty.
    EXPECT_EQ(unnamed[0].name, "(unnamed block)");
    EXPECT_EQ(unnamed[0].detail, "");
    EXPECT_TRUE(document_symbols("{{x}}").empty());
}

// 100,000 nested blocks, one per line.
std::string deep_blocks() {
    return testing::nested_template("{{#if a}}\n", "", "{{/if}}\n");
}

constexpr std::size_t DEEP = testing::DEEP_LEVELS;

TEST(DocumentSymbols, DeepNestingIsBuiltAndEncodedWithoutRecursion) {
    const std::vector<lsp::DocumentSymbol> symbols = document_symbols(deep_blocks());
    ASSERT_EQ(symbols.size(), 1u);
    const nlohmann::json encoded = lsp::to_json(symbols[0]);
    std::size_t levels = 0;
    // Follows the first child at each level instead of recursing. The innermost symbol's empty
    // children array ends the loop, so each block adds one to `levels`.
    for (const nlohmann::json* node = &encoded; node != nullptr; ++levels) {
        const nlohmann::json& children = (*node)["children"];
        node = children.empty() ? nullptr : &children[0];
    }
    EXPECT_EQ(levels, static_cast<std::size_t>(DEEP));
}

} // namespace
} // namespace corvex::features
