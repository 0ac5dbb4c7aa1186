// Document symbols: the outline of a template's blocks.
#pragma once

#include "corvex/syntax.h"
#include "protocol.h"

#include <optional>
#include <string_view>
#include <vector>

namespace corvex::server {

// The symbols of the top-level blocks, each with the blocks nested in it.
std::vector<DocumentSymbol> document_symbols(std::string_view text);

// One symbol per block among `nodes`, in order, each with its nested symbols.
std::vector<DocumentSymbol> collect_child_symbols(std::string_view text,
                                                  const std::vector<Node>& nodes);

// The symbol of a block node; none for any other node.
std::optional<DocumentSymbol> block_symbol(std::string_view text, const Node& node);

} // namespace corvex::server
