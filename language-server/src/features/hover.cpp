// Hover texts: a bound field with its Rust type, or a built-in with its description.
#include "hover.h"

#include "corvex/scope.h"
#include "cursor_token.h"
#include "names.h"
#include "positions.h"

namespace corvex::features {
namespace {

lsp::Hover markdown_hover(std::string value, std::string_view text, Span span) {
    return lsp::Hover{lsp::MarkupContent{"markdown", std::move(value)},
                      lsp::spans_to_ranges(text, std::span(&span, 1)).front()};
}

// The description of a built-in name, or none.
std::optional<std::string_view> builtin_description(std::string_view name) {
    for (const BlockHelperInfo& info : BLOCK_HELPERS) {
        if (info.name == name) {
            return info.description;
        }
    }
    if (const HelperInfo* info = find_helper(name)) {
        return info->description;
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

// The hover of the bound field that `token`, under `offset`, names.
std::optional<lsp::Hover> field_hover(const SyntaxTree& tree, std::uint64_t offset,
                                      const SyntaxToken& token,
                                      std::span<const project::TemplateContext> contexts) {
    const std::string_view text = tree.source;
    const std::optional<ResolvedField> resolved = resolve_field(tree, offset, token, contexts);
    if (!resolved) {
        return std::nullopt;
    }
    std::string value = "**`" + resolved->context->name + "." + resolved->field->name +
                        "`**\n\nRust type: `" + resolved->field->ty + "`";
    return markdown_hover(std::move(value), text, token.span);
}

// The hover of the built-in name that `token` holds, bars around it left out.
std::optional<lsp::Hover> builtin_token_hover(std::string_view text, const SyntaxToken& token) {
    const std::string_view name = trim_bars(token.text);
    const std::optional<std::string_view> description = builtin_description(name);
    if (!description) {
        return std::nullopt;
    }
    std::string value = "**`" + std::string(name) + "`**\n\n" + std::string(*description);
    return markdown_hover(std::move(value), text, token.span);
}

} // namespace

// The template is parsed once for both kinds of hover.
std::optional<lsp::Hover> handle_hover(std::string_view text, lsp::Position position,
                                       std::span<const project::TemplateContext> contexts) {
    const std::uint64_t offset = lsp::position_to_offset(text, position.line, position.character);
    const SyntaxTree tree = parse_template(text);
    const std::optional<SyntaxToken> token = token_at_offset(tree, offset);
    if (!token) {
        return std::nullopt;
    }
    if (std::optional<lsp::Hover> hover = field_hover(tree, offset, *token, contexts)) {
        return hover;
    }
    return builtin_token_hover(text, *token);
}

} // namespace corvex::features
