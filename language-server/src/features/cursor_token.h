// The token under the cursor, and the bound field that it names: shared by
// hover, signature help and go-to-definition.
#pragma once

#include "contexts.h"
#include "corvex/syntax.h"
#include "protocol.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace corvex::features {

// The token under `offset` of `tree`: an expression tag's token or a block's
// helper name; its text borrows from the tree's text.
std::optional<SyntaxToken> token_at_offset(const SyntaxTree& tree, std::uint64_t offset);

// The token under a position of `text`: an expression tag's token or a
// block's helper name; its text borrows from `text`.
std::optional<SyntaxToken> token_at_position(std::string_view text, lsp::Position position);

// A field of a bound struct with the context that declares it, both borrowed.
struct ResolvedField {
    const project::ContextField* field = nullptr;
    const project::TemplateContext* context = nullptr;
};

// The first field of `contexts` that `token`, the token under `offset` of
// `tree`, names where the compiler reads it from the bound struct itself
// (`self.<name>`). None where it reads the name from a block's `this`, an
// alias or a private variable, where it refuses it, and where it reads no
// name at all (a helper's or a block's name).
std::optional<ResolvedField> resolve_field(const SyntaxTree& tree, std::uint64_t offset,
                                           const SyntaxToken& token,
                                           std::span<const project::TemplateContext> contexts);

// `resolve_field` for the token under the cursor.
std::optional<ResolvedField> resolve_field_at(std::string_view text, lsp::Position position,
                                              std::span<const project::TemplateContext> contexts);

} // namespace corvex::features
