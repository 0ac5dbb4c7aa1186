// The token under the cursor, and the bound field that it names: shared by
// hover, signature help and go-to-definition.
#pragma once

#include "contexts.h"
#include "corvex/syntax.h"
#include "protocol.h"

#include <optional>
#include <span>
#include <string_view>

namespace corvex::server {

// The token under a position of `text`: an expression tag's token or a
// block's helper name; its text borrows from `text`.
std::optional<SyntaxToken> token_at_position(std::string_view text, Position position);

// A field of a bound struct with the context that declares it, both borrowed.
struct ResolvedField {
    const ContextField* field = nullptr;
    const TemplateContext* context = nullptr;
};

// The first field of `contexts` that the path `token` names.
std::optional<ResolvedField> resolve_field(const SyntaxToken& token,
                                           std::span<const TemplateContext> contexts);

// The first field of `contexts` that the token under the cursor names.
std::optional<ResolvedField> resolve_field_at(std::string_view text, Position position,
                                              std::span<const TemplateContext> contexts);

} // namespace corvex::server
