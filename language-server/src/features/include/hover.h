// Hover: what the token under the cursor names, a field of a bound struct or
// a built-in (helper, block helper, `this`, private variable).
#pragma once

#include "contexts.h"
#include "protocol.h"

#include <optional>
#include <span>
#include <string_view>

namespace corvex::features {

// The answer to `textDocument/hover`: a field hover, else a built-in hover.
std::optional<lsp::Hover> handle_hover(std::string_view text, lsp::Position position,
                                       std::span<const project::TemplateContext> contexts);

} // namespace corvex::features
