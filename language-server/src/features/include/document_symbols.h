// Document symbols: the outline of a template's blocks.
#pragma once

#include "protocol.h"

#include <string_view>
#include <vector>

namespace corvex::features {

// The symbols of the top-level blocks, each with the blocks nested in it.
std::vector<lsp::DocumentSymbol> document_symbols(std::string_view text);

} // namespace corvex::features
