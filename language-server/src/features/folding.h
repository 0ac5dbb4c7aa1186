// Folding ranges: a region per block that spans lines.
#pragma once

#include "corvex/syntax.h"
#include "protocol.h"

#include <string_view>
#include <vector>

namespace corvex::server {

// One region per block whose open tag ends on a line before its close tag begins.
std::vector<FoldingRange> folding_ranges(std::string_view text);

// Appends the regions of the blocks among `nodes` and inside them, in pre-order.
void collect_folding_ranges(std::string_view text, const std::vector<Node>& nodes,
                            std::vector<FoldingRange>& ranges);

} // namespace corvex::server
