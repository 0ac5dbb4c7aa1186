// The token under the cursor, and the bound field that it names: shared by
// hover, signature help and go-to-definition.
#pragma once

#include "contexts.h"
#include "corvex/syntax.h"
#include "protocol.h"

#include <optional>
#include <span>
#include <string_view>

namespace corvex::features {

// The token under a position of `text`: an expression tag's token or a
// block's helper name; its text borrows from `text`.
std::optional<SyntaxToken> token_at_position(std::string_view text, lsp::Position position);

// A field of a bound struct with the context that declares it, both borrowed.
struct ResolvedField {
    const project::ContextField* field = nullptr;
    const project::TemplateContext* context = nullptr;
};

// The first field of `contexts` that the path `token` names.
std::optional<ResolvedField> resolve_field(const SyntaxToken& token,
                                           std::span<const project::TemplateContext> contexts);

// The first field of `contexts` that the token under the cursor names.
std::optional<ResolvedField> resolve_field_at(std::string_view text, lsp::Position position,
                                              std::span<const project::TemplateContext> contexts);

} // namespace corvex::features
