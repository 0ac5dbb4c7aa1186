// Selection ranges: ever larger pieces of the template around a cursor.
#pragma once

#include "protocol.h"

#include <span>
#include <string_view>
#include <vector>

namespace corvex::features {

// One selection chain per position, in the order of the positions; the text
// is parsed once for all of them.
std::vector<lsp::SelectionRange> selection_ranges(std::string_view text,
                                                  std::span<const lsp::Position> positions);

} // namespace corvex::features
