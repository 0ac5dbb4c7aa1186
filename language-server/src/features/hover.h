// Hover: what the token under the cursor names, a field of a bound struct or
// a built-in (helper, block helper, `this`, private variable).
#pragma once

#include "contexts.h"
#include "protocol.h"

#include <optional>
#include <span>
#include <string_view>

namespace corvex::server {

// The answer to `textDocument/hover`: a field hover, else a built-in hover.
std::optional<Hover> handle_hover(std::string_view text, Position position,
                                  std::span<const TemplateContext> contexts);

} // namespace corvex::server
