// Conversions between byte offsets into a text and protocol positions: lines
// end at line feeds, characters count UTF-16 code units.
#pragma once

#include "corvex/syntax.h"
#include "protocol.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace corvex::lsp {

// The byte offset of a position; clamped to the end of its line or the text.
std::uint64_t position_to_offset(std::string_view text, std::uint32_t line,
                                 std::uint32_t character);

// The ranges of many byte spans, in the order given, in one pass over the
// text; each end clamped to the text and moved back to the start of a
// character it falls inside.
std::vector<Range> spans_to_ranges(std::string_view text, std::span<const Span> spans);

} // namespace corvex::lsp
