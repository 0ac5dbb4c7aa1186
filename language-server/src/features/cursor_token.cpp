// The token under the cursor: a search that descends only into the blocks
// that hold it.
#include "cursor_token.h"

#include "corvex/name_at.h"
#include "corvex/walk.h"
#include "names.h"
#include "positions.h"

namespace corvex::features {

std::optional<SyntaxToken> token_at_offset(const SyntaxTree& tree, std::uint64_t offset) {
    // Descends only into the blocks that hold the cursor. The first expression
    // tag under the cursor ends the search: nothing after it can hold a token there.
    struct Search : TreeVisitor {
        std::uint64_t offset = 0;
        std::optional<SyntaxToken> found;
        WalkStep enter_block(const Node& node, const BlockNode& block) {
            if (!holds(node.span, offset)) {
                return WalkStep::Skip;
            }
            if (holds(block.helper_name_span, offset)) {
                found = SyntaxToken{block.helper_name, block.helper_name_span,
                                    SyntaxTokenKind::Keyword};
                return WalkStep::Stop;
            }
            return WalkStep::Continue;
        }
        WalkStep leaf(const Node& node) {
            const auto* expression = std::get_if<ExpressionNode>(&node.kind);
            if (expression == nullptr || !holds(node.span, offset)) {
                return WalkStep::Continue;
            }
            for (const SyntaxToken& token : expression->tokens) {
                if (holds(token.span, offset)) {
                    found = token;
                    break;
                }
            }
            return WalkStep::Stop;
        }
    } search;
    search.offset = offset;
    walk_tree(tree.nodes, search);
    return search.found;
}

std::optional<SyntaxToken> token_at_position(std::string_view text, lsp::Position position) {
    const std::uint64_t offset = lsp::position_to_offset(text, position.line, position.character);
    return token_at_offset(parse_template(text), offset);
}

std::optional<ResolvedField> resolve_field(const SyntaxTree& tree, std::uint64_t offset,
                                           const SyntaxToken& token,
                                           std::span<const project::TemplateContext> contexts) {
    // The compiler's reading decides; the token must name the same field, as a token that
    // the compiler splits differently (a sub-expression, a word with "|") names none.
    const NameAt name = name_at(tree, offset);
    if (name.source != NameSource::Field || name.field != referenced_field_name(token.text)) {
        return std::nullopt;
    }
    for (const project::TemplateContext& context : contexts) {
        for (const project::ContextField& field : context.fields) {
            if (field.name == name.field) {
                return ResolvedField{&field, &context};
            }
        }
    }
    return std::nullopt;
}

std::optional<ResolvedField> resolve_field_at(std::string_view text, lsp::Position position,
                                              std::span<const project::TemplateContext> contexts) {
    const std::uint64_t offset = lsp::position_to_offset(text, position.line, position.character);
    const SyntaxTree tree = parse_template(text);
    const std::optional<SyntaxToken> token = token_at_offset(tree, offset);
    return token ? resolve_field(tree, offset, *token, contexts) : std::nullopt;
}

} // namespace corvex::features
