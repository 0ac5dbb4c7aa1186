// The conversion of bare offsets, which only tests, benchmarks and fuzz targets
// call: the server converts spans (`spans_to_ranges`).
#pragma once

#include "positions.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace corvex::lsp {

// The position of a byte offset; clamped to the text, moved back to the start
// of a character it falls inside.
Position offset_to_position(std::string_view text, std::uint64_t offset);

// The positions of many offsets, in the order given, in one pass over the
// text; each as `offset_to_position` gives it.
std::vector<Position> offsets_to_positions(std::string_view text,
                                           std::span<const std::uint64_t> offsets);

} // namespace corvex::lsp
