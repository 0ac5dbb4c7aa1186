// Go-to-definition: from a field used in a template to its declaration in the
// Rust source file of the bound struct, as that file is on disk now.
#pragma once

#include "contexts.h"
#include "protocol.h"

#include <optional>
#include <span>
#include <string_view>

namespace corvex::features {

// The answer to `textDocument/definition`: the declaration of the bound field
// under the cursor, or none.
std::optional<lsp::Location>
definition_location(std::string_view text, lsp::Position position,
                    std::span<const project::TemplateContext> contexts);

} // namespace corvex::features
