// Positions of byte spans as the protocol counts them; internal to the project
// model.
#pragma once

#include "contexts.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace corvex::project {

// The ranges of byte spans of `text`, each {start, end}, in one pass over the
// text, as the protocol counts positions.
using ByteSpan = std::pair<std::uint64_t, std::uint64_t>;
std::vector<SourceRange> source_ranges(std::string_view text, std::span<const ByteSpan> spans);

} // namespace corvex::project
