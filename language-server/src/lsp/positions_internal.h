// The conversion of bare offsets, which only the layer's tests and benchmarks
// call: the server converts spans (`spans_to_ranges`).
#pragma once

#include "positions.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace corvex::lsp {

// The positions of many offsets, in the order given, in one pass over the
// text; each as `offset_to_position` gives it.
std::vector<Position> offsets_to_positions(std::string_view text,
                                           std::span<const std::uint64_t> offsets);

} // namespace corvex::lsp
