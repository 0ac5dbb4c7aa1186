// Completion: every built-in, the names that enclosing blocks bind, then the
// fields and configured helpers of the bound structs. Nothing is filtered by
// the text before the cursor; the editor does that.
#include "completion.h"

#include "corvex/scope.h"
#include "corvex/syntax.h"
#include "corvex/walk.h"
#include "names.h"
#include "positions.h"

#include <cstdint>
#include <string>
#include <utility>

namespace corvex::features {
namespace {

lsp::CompletionItem scope_completion_item(std::string label, std::string detail);

bool has_label(const std::vector<lsp::CompletionItem>& items, std::string_view label) {
    for (const lsp::CompletionItem& item : items) {
        if (item.label == label) {
            return true;
        }
    }
    return false;
}

// The names that one block binds for the cursor at `offset` inside it.
void add_block_items(const BlockNode& block, std::uint64_t offset,
                     std::vector<lsp::CompletionItem>& items) {
    const BlockHelperScope* helper = find_block_helper_scope(block.helper_name);
    const bool in_else = block.else_span && offset > block.else_span->end;
    // An else branch that sees the enclosing scope has none of the block's names.
    if (in_else && helper != nullptr && helper->rebinds_this() && helper->else_sees_enclosing()) {
        return;
    }
    if (block.alias) {
        items.push_back(
            scope_completion_item(std::string(trim_bars(block.alias->text)), "Block alias"));
    } else if (helper != nullptr && helper->rebinds_this()) {
        items.push_back(scope_completion_item("this", "Current block value"));
    }
    if (helper != nullptr && helper->is_each() &&
        (!block.else_span || offset < block.else_span->start)) {
        items.push_back(scope_completion_item("@index", "Zero-based iteration index"));
        items.push_back(scope_completion_item("@key", "Pair key (when the item is pair-like)"));
        items.push_back(scope_completion_item("@value", "Pair value (when the item is pair-like)"));
    }
}

// The keyword item of a built-in block helper.
lsp::CompletionItem block_helper_completion_item(const BlockHelperInfo& info) {
    lsp::CompletionItem item;
    item.label = std::string(info.name);
    item.kind = lsp::COMPLETION_KIND_KEYWORD;
    item.detail = "Corvex block";
    item.documentation = std::string(info.description);
    item.insert_text = std::string(info.name) + " ";
    return item;
}

// The function item of a built-in helper.
lsp::CompletionItem helper_completion_item(const HelperInfo& info) {
    lsp::CompletionItem item;
    item.label = std::string(info.name);
    item.kind = lsp::COMPLETION_KIND_FUNCTION;
    item.detail = std::string(info.signature);
    item.documentation = std::string(info.description);
    item.insert_text = std::string(info.name) + " ";
    return item;
}

// A variable item with `label` and `detail`.
lsp::CompletionItem scope_completion_item(std::string label, std::string detail) {
    lsp::CompletionItem item;
    item.label = std::move(label);
    item.kind = lsp::COMPLETION_KIND_VARIABLE;
    item.detail = std::move(detail);
    return item;
}

// Appends the names bound by every block that holds `offset`, outermost first.
void add_block_scope_completions(const std::vector<Node>& nodes, std::uint64_t offset,
                                 std::vector<lsp::CompletionItem>& items) {
    // Only the blocks that hold the cursor, outermost first; of a block's two
    // branches, only the one the cursor is in.
    struct Scopes : TreeVisitor {
        std::uint64_t offset;
        std::vector<lsp::CompletionItem>& items;
        Scopes(std::uint64_t at, std::vector<lsp::CompletionItem>& out) : offset(at), items(out) {}
        WalkStep enter_block(const Node& node, const BlockNode& block) {
            if (!holds(node.span, offset)) {
                return WalkStep::Skip;
            }
            add_block_items(block, offset, items);
            return WalkStep::Continue;
        }
        WalkStep else_branch(const Node&, const BlockNode& block) {
            return offset > block.else_span->end ? WalkStep::Continue : WalkStep::Skip;
        }
    } scopes{offset, items};
    walk_tree(nodes, scopes);
}

// The built-in items, then the names that the blocks around the cursor bind.
std::vector<lsp::CompletionItem> builtin_completions(std::string_view text, std::uint32_t line,
                                                     std::uint32_t character) {
    const std::uint64_t offset = lsp::position_to_offset(text, line, character);
    const SyntaxTree tree = parse_template(text);
    std::vector<lsp::CompletionItem> items;
    for (const BlockHelperInfo& info : BLOCK_HELPERS) {
        items.push_back(block_helper_completion_item(info));
    }
    for (const HelperInfo& info : HELPERS) {
        items.push_back(helper_completion_item(info));
    }
    add_block_scope_completions(tree.nodes, offset, items);
    return items;
}

// Appends the fields and configured helpers of `contexts` whose labels are new.
void add_context_completions(std::vector<lsp::CompletionItem>& items,
                             std::span<const project::TemplateContext> contexts) {
    for (const project::TemplateContext& context : contexts) {
        for (const project::ContextField& field : context.fields) {
            if (has_label(items, field.name)) {
                continue;
            }
            lsp::CompletionItem item;
            item.label = field.name;
            item.kind = lsp::COMPLETION_KIND_FIELD;
            item.detail = context.name + " field: " + field.ty;
            items.push_back(std::move(item));
        }
        for (const std::string& path : context.helpers) {
            std::string label(last_segment(path));
            if (has_label(items, label)) {
                continue;
            }
            lsp::CompletionItem item;
            item.label = std::move(label);
            item.kind = lsp::COMPLETION_KIND_FUNCTION;
            item.detail = "Configured helper `" + path + "`";
            items.push_back(std::move(item));
        }
    }
}

} // namespace

std::vector<lsp::CompletionItem>
completion_items(std::string_view text, lsp::Position position,
                 std::span<const project::TemplateContext> contexts) {
    std::vector<lsp::CompletionItem> items =
        builtin_completions(text, position.line, position.character);
    add_context_completions(items, contexts);
    return items;
}

} // namespace corvex::features
