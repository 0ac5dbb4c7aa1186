// Completion: every built-in, the names that enclosing blocks bind, then the
// fields and configured helpers of the bound structs.
#pragma once

#include "corvex/syntax.h"
#include "features/names.h"
#include "project.h"
#include "protocol.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::server {

// The answer to `textDocument/completion` at `position` of `text`.
std::vector<CompletionItem> completion_items(std::string_view text, Position position,
                                             std::span<const TemplateContext> contexts);

// The built-in items, then the names that the blocks around the cursor bind.
std::vector<CompletionItem> builtin_completions(std::string_view text, std::uint32_t line,
                                                std::uint32_t character);

// Appends the names bound by every block that holds `offset`, outermost first.
void add_block_scope_completions(const std::vector<Node>& nodes, std::uint64_t offset,
                                 std::vector<CompletionItem>& items);

// Appends the fields and configured helpers of `contexts` whose labels are new.
void add_context_completions(std::vector<CompletionItem>& items,
                             std::span<const TemplateContext> contexts);

// The keyword item of a built-in block helper.
CompletionItem block_helper_completion_item(const BlockHelperInfo& info);

// The function item of a built-in helper.
CompletionItem helper_completion_item(const HelperInfo& info);

// A variable item with `label` and `detail`.
CompletionItem scope_completion_item(std::string label, std::string detail);

} // namespace corvex::server
