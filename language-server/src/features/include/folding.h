// Folding ranges: a region per block that spans lines.
#pragma once

#include "protocol.h"

#include <string_view>
#include <vector>

namespace corvex::features {

// One region per block whose open tag ends on a line before its close tag begins.
std::vector<lsp::FoldingRange> folding_ranges(std::string_view text);

} // namespace corvex::features
