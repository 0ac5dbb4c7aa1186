// The token under the cursor and what it names: a field of a bound struct, a
// built-in helper or block helper, `this` or a private variable.
#include "features/diagnostics.h"
#include "features/editor.h"

namespace corvex::server {
namespace {

bool holds(Span span, std::uint64_t offset) {
    return span.start <= offset && offset <= span.end;
}

Range span_range(std::string_view text, Span span) {
    return Range{offset_to_position(text, span.start), offset_to_position(text, span.end)};
}

Hover markdown_hover(std::string value, std::string_view text, Span span) {
    return Hover{MarkupContent{"markdown", std::move(value)}, span_range(text, span)};
}

// The description of a built-in name, or none.
std::optional<std::string_view> builtin_description(std::string_view name) {
    for (const BlockHelperInfo& info : BLOCK_HELPERS) {
        if (info.name == name) {
            return info.description;
        }
    }
    for (const HelperInfo& info : HELPERS) {
        if (info.name == name) {
            return info.description;
        }
    }
    if (name == "this") {
        return "The current block context.";
    }
    if (name == "@index") {
        return "Zero-based index in the nearest `each` block.";
    }
    if (name == "@key") {
        return "First member of a pair-like item in an `each` block.";
    }
    if (name == "@value") {
        return "Second member of a pair-like item in an `each` block.";
    }
    return std::nullopt;
}

// The first field of `contexts` that the path `token` names.
std::optional<ResolvedField> resolve_field(const SyntaxToken& token,
                                           std::span<const TemplateContext> contexts) {
    const std::string_view name = referenced_field_name(token.text);
    for (const TemplateContext& context : contexts) {
        for (const ContextField& field : context.fields) {
            if (field.name == name) {
                return ResolvedField{&field, &context};
            }
        }
    }
    return std::nullopt;
}

// The hover of the bound field that the path `token` names.
std::optional<Hover> field_hover(std::string_view text, const SyntaxToken& token,
                                 std::span<const TemplateContext> contexts) {
    const std::optional<ResolvedField> resolved = resolve_field(token, contexts);
    if (!resolved) {
        return std::nullopt;
    }
    std::string value = "**`" + resolved->context->name + "." + resolved->field->name +
                        "`**\n\nRust type: `" + resolved->field->ty + "`";
    return markdown_hover(std::move(value), text, token.span);
}

// The hover of the built-in name that `token` holds, bars around it left out.
std::optional<Hover> builtin_token_hover(std::string_view text, const SyntaxToken& token) {
    std::string_view name = token.text;
    while (name.starts_with('|')) {
        name.remove_prefix(1);
    }
    while (name.ends_with('|')) {
        name.remove_suffix(1);
    }
    const std::optional<std::string_view> description = builtin_description(name);
    if (!description) {
        return std::nullopt;
    }
    std::string value = "**`" + std::string(name) + "`**\n\n" + std::string(*description);
    return markdown_hover(std::move(value), text, token.span);
}

} // namespace

std::optional<SyntaxToken> token_at_offset(const std::vector<Node>& nodes, std::uint64_t offset) {
    // One frame per node list being searched; `block` is set when the list is
    // a block's main branch, whose else branch is searched next. An explicit
    // stack, since nesting depth comes from the input.
    struct Frame {
        const std::vector<Node>* list;
        std::size_t next;
        const BlockNode* block;
    };
    std::vector<Frame> stack{{&nodes, 0, nullptr}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next < frame.list->size()) {
            const Node& node = (*frame.list)[frame.next++];
            if (!holds(node.span, offset)) {
                continue;
            }
            if (const auto* block = as_block(node)) {
                if (holds(block->helper_name_span, offset)) {
                    return SyntaxToken{block->helper_name, block->helper_name_span,
                                       SyntaxTokenKind::Keyword};
                }
                stack.push_back(Frame{&block->children, 0, block});
                continue;
            }
            const auto* expression = std::get_if<ExpressionNode>(&node.kind);
            if (expression == nullptr) {
                continue;
            }
            for (const SyntaxToken& token : expression->tokens) {
                if (holds(token.span, offset)) {
                    return token;
                }
            }
            // An expression tag under the cursor ends the search of its list.
        }
        const BlockNode* owner = frame.block;
        stack.pop_back();
        if (owner != nullptr) {
            stack.push_back(Frame{&owner->else_children, 0, nullptr});
        }
    }
    return std::nullopt;
}

std::optional<SyntaxToken> token_at_position(std::string_view text, Position position) {
    const std::uint64_t offset = position_to_offset(text, position.line, position.character);
    const SyntaxTree tree = parse_template(text);
    return token_at_offset(tree.nodes, offset);
}

std::optional<ResolvedField> resolve_field_at(std::string_view text, Position position,
                                              std::span<const TemplateContext> contexts) {
    const std::optional<SyntaxToken> token = token_at_position(text, position);
    return token ? resolve_field(*token, contexts) : std::nullopt;
}

std::optional<Hover> context_hover(std::string_view text, Position position,
                                   std::span<const TemplateContext> contexts) {
    const std::optional<SyntaxToken> token = token_at_position(text, position);
    return token ? field_hover(text, *token, contexts) : std::nullopt;
}

std::optional<Hover> builtin_hover(std::string_view text, Position position) {
    const std::optional<SyntaxToken> token = token_at_position(text, position);
    return token ? builtin_token_hover(text, *token) : std::nullopt;
}

// The template is parsed once for both kinds of hover.
std::optional<Hover> handle_hover(std::string_view text, Position position,
                                  std::span<const TemplateContext> contexts) {
    const std::optional<SyntaxToken> token = token_at_position(text, position);
    if (!token) {
        return std::nullopt;
    }
    if (std::optional<Hover> hover = field_hover(text, *token, contexts)) {
        return hover;
    }
    return builtin_token_hover(text, *token);
}

std::optional<SignatureHelp> signature_help(std::string_view text, Position position) {
    const std::optional<SyntaxToken> token = token_at_position(text, position);
    if (!token) {
        return std::nullopt;
    }
    for (const HelperInfo& info : HELPERS) {
        if (info.name == token->text) {
            SignatureHelp help;
            help.signatures.push_back(
                SignatureInformation{std::string(info.signature), std::string(info.description)});
            help.active_signature = 0;
            return help;
        }
    }
    return std::nullopt;
}

} // namespace corvex::server
