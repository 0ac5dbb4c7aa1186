// Go-to-definition: from a field used in a template to its declaration in the
// Rust source file of the bound struct, read from disk on every request.
#pragma once

#include "project.h"
#include "protocol.h"

#include <optional>
#include <span>
#include <string_view>

namespace corvex::server {

// The answer to `textDocument/definition`: the declaration of the bound field
// under the cursor, or none.
std::optional<Location> definition_location(std::string_view text, Position position,
                                            std::span<const TemplateContext> contexts);

// Where `field` is declared in its source file as it is on disk now: the first
// `name:` in the file, found by a plain substring search; none when the file
// cannot be read as UTF-8 or holds no such text.
std::optional<Location> field_definition(const ContextField& field);

} // namespace corvex::server
