// Completion: every built-in, the names that enclosing blocks bind, then the
// fields and configured helpers of the bound structs.
#pragma once

#include "contexts.h"
#include "protocol.h"

#include <span>
#include <string_view>
#include <vector>

namespace corvex::server {

// The answer to `textDocument/completion` at `position` of `text`.
std::vector<CompletionItem> completion_items(std::string_view text, Position position,
                                             std::span<const TemplateContext> contexts);

} // namespace corvex::server
