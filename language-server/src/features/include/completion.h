// Completion: every built-in, the names that enclosing blocks bind, then the
// fields and configured helpers of the bound structs.
#pragma once

#include "contexts.h"
#include "protocol.h"

#include <span>
#include <string_view>
#include <vector>

namespace corvex::features {

// The answer to `textDocument/completion` at `position` of `text`.
std::vector<lsp::CompletionItem>
completion_items(std::string_view text, lsp::Position position,
                 std::span<const project::TemplateContext> contexts);

} // namespace corvex::features
