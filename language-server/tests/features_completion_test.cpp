// Completion: the built-in items, the names that enclosing blocks bind, the
// context items and their de-duplication, and the request's answers.
#include "bound_contexts.h"
#include "completion.h"

#include "cursor_marker.h"
#include "names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvex::features {
namespace {

// The eleven built-in items are the block helpers followed by the plain helpers, and they always
// lead the completion list.
constexpr std::size_t BUILTIN_COUNT = BLOCK_HELPERS.size() + HELPERS.size();

// The labels after the eleven built-in items, with no context bound.
std::vector<std::string> scope_labels(std::string_view marked) {
    // Drops the leading built-in items, so only the names bound by enclosing blocks remain, in the
    // order they are offered.
    const MarkedText cursor = mark_cursor(marked);
    const std::vector<lsp::CompletionItem> items =
        completion_items(cursor.text, cursor.position, {});
    std::vector<std::string> labels;
    for (std::size_t i = BUILTIN_COUNT; i < items.size(); ++i) {
        labels.push_back(items[i].label);
    }
    return labels;
}

// With empty text and no contexts, only the built-ins appear; each inserts its label followed by a
// space, with LSP kind 14 (Keyword) for blocks and 3 (Function) for helpers.
TEST(Completion, BuiltinItemsInTableOrder) {
    const std::vector<lsp::CompletionItem> items = completion_items("", lsp::Position{0, 0}, {});
    ASSERT_EQ(items.size(), BUILTIN_COUNT);
    const std::vector<std::string_view> labels{"if",     "unless",     "if_some", "if_some_ref",
                                               "with",   "with_ref",   "each",    "each_ref",
                                               "lookup", "try_lookup", "format"};
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].label, labels[i]);
        EXPECT_EQ(items[i].insert_text, std::string(labels[i]) + " ");
    }
    EXPECT_EQ(lsp::to_json(items[0]), nlohmann::json::parse(R"({
        "detail": "Corvex block", "documentation": "Render a body when a value is truthy.",
        "insertText": "if ", "kind": 14, "label": "if"})"));
    EXPECT_EQ(lsp::to_json(items[10]), nlohmann::json::parse(R"({
        "detail": "format \"{specifier}\" value",
        "documentation": "Render a value with a Rust format specifier.",
        "insertText": "format ", "kind": 3, "label": "format"})"));
}

// A cursor touching a block tag's edge counts as inside that block, outer blocks' names come
// before inner ones, and whitespace between two blocks leaves nothing bound.
TEST(Completion, NamesBoundByEnclosingBlocks) {
    struct Case {
        std::string_view marked;
        std::vector<std::string> labels;
    };
    const std::vector<std::string> each_names{"this", "@index", "@key", "@value"};
    const Case cases[] = {
        {"{{#each items as |item|}}^{{/each}}", {"item", "@index", "@key", "@value"}},
        {"{{#if_some x as |v|}}^{{/if_some}}", {"v"}},
        {"{{#with user}}^{{/with}}", {"this"}},
        {"{{#if flag}}^{{/if}}{{#unless f}}{{/unless}}", {}},
        {"{{#each items}}a{{else}}^b{{/each}}", {"this"}},
        {"{{#each items}}a{{el^se}}{{#with x}}{{/with}}{{/each}}", {"this"}},
        {"{{#each a}}{{else}}{{#each b}}^{{/each}}{{/each}}", {"this", "@index", "@key", "@value"}},
        // After the else tag of each and if_some: only what is bound outside the block.
        {"{{#with u}}{{#each_ref a as |x|}}{{else}} ^{{/each_ref}}{{/with}}", {"this"}},
        {"{{#if_some x}}a{{else}}b^{{/if_some}}", {}},
        {"{{#each items}}{{#with u}}^{{/with}}{{/each}}",
         {"this", "@index", "@key", "@value", "this"}},
        {"^{{#with u}}{{/with}}", {"this"}},
        {"{{#with u}}{{/with}}^", {"this"}},
        {"{{#with a}}{{/with}}^{{#each b}}{{/each}}", {"this", "this", "@index", "@key", "@value"}},
        {"{{#with a}}{{/with}} ^ {{#each b}}{{/each}}", {}},
        {"{{#each_ref a}}^", each_names},
    };
    // Labels are compared in order, so duplicates such as "this" from two blocks must appear once
    // per block.
    for (const Case& c : cases) {
        EXPECT_EQ(scope_labels(c.marked), c.labels) << c.marked;
    }
}

// An alias replaces "this" and is offered as LSP kind 6 (Variable), followed by the three @-names
// of each.
TEST(Completion, ScopeItemsAreVariablesWithTheirDetails) {
    const MarkedText cursor = mark_cursor("{{#each items as |item|}}^{{/each}}");
    const std::vector<lsp::CompletionItem> items =
        completion_items(cursor.text, cursor.position, {});
    ASSERT_EQ(items.size(), BUILTIN_COUNT + 4);
    EXPECT_EQ(lsp::to_json(items[BUILTIN_COUNT]),
              nlohmann::json::parse(R"({"detail": "Block alias", "kind": 6, "label": "item"})"));
    EXPECT_EQ(items[BUILTIN_COUNT + 1].detail, "Zero-based iteration index");
    EXPECT_EQ(items[BUILTIN_COUNT + 2].detail, "Pair key (when the item is pair-like)");
    EXPECT_EQ(items[BUILTIN_COUNT + 3].detail, "Pair value (when the item is pair-like)");
}

TEST(Completion, PositionPastTheEndCompletesAtTheEnd) {
    EXPECT_EQ(completion_items("{{#with u}}\nx", lsp::Position{9, 40}, {}).size(),
              BUILTIN_COUNT + 1);
}

// "format" clashes with a built-in and "item" with the block alias, so both are skipped; per
// context, fields come before helpers, and a helper is labeled by its last path segment.
TEST(Completion, ContextItemsSkipLabelsAlreadyOffered) {
    const std::vector<project::TemplateContext> contexts{
        project::context("Page", {{"title", "String"}, {"format", "u8"}, {"item", "u8"}},
                         {"crate::util::shout"}),
        project::context("Other", {{"title", "&str"}, {"body", "String"}}, {"shout", "lower"}),
    };
    const MarkedText cursor = mark_cursor("{{#each items as |item|}}^{{/each}}");
    const std::vector<lsp::CompletionItem> items =
        completion_items(cursor.text, cursor.position, contexts);
    nlohmann::json added = nlohmann::json::array();
    // Starts after the built-ins and the four scope items of the each block.
    for (std::size_t i = BUILTIN_COUNT + 4; i < items.size(); ++i) {
        added.push_back(lsp::to_json(items[i]));
    }
    // The second context's "title" and "shout" are dropped as already offered, so "title" keeps
    // the first context's type String, not &str.
    EXPECT_EQ(added, nlohmann::json::parse(R"([
        {"detail": "Page field: String", "kind": 5, "label": "title"},
        {"detail": "Configured helper `crate::util::shout`", "kind": 3, "label": "shout"},
        {"detail": "Other field: String", "kind": 5, "label": "body"},
        {"detail": "Configured helper `lower`", "kind": 3, "label": "lower"}])"));
}

} // namespace
} // namespace corvex::features
