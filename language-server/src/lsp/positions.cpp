#include "positions.h"
#include "positions_internal.h"

#include "corvex/util/utf8.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace corvex::lsp {

namespace {

// UTF-16 units of the character whose first byte is `lead`.
std::uint32_t utf16_units(unsigned char lead) {
    return lead >= 0xF0 ? 2 : 1;
}

bool is_ascii(std::string_view text) {
    unsigned char seen = 0;
    for (const char c : text) {
        seen |= static_cast<unsigned char>(c);
    }
    return seen < 0x80;
}

} // namespace

Position offset_to_position(std::string_view text, std::uint64_t offset) {
    const std::size_t end = util::floor_char_boundary(text, offset);
    Position position;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++position.line;
            line_start = i + 1;
        }
    }
    for (std::size_t i = line_start; i < end;) {
        const auto lead = static_cast<unsigned char>(text[i]);
        position.character += utf16_units(lead);
        i += util::utf8_lead_length(lead);
    }
    return position;
}

std::uint64_t position_to_offset(std::string_view text, std::uint32_t line,
                                 std::uint32_t character) {
    std::size_t line_start = 0;
    for (std::uint32_t seen = 0; seen < line; ++seen) {
        const std::size_t feed = text.find('\n', line_start);
        if (feed == std::string_view::npos) {
            return text.size();
        }
        line_start = feed + 1;
    }
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) {
        line_end = text.size();
    }
    std::uint64_t units = 0;
    for (std::size_t i = line_start; i < line_end;) {
        const auto lead = static_cast<unsigned char>(text[i]);
        units += utf16_units(lead);
        if (units > character) {
            return i;
        }
        i += util::utf8_lead_length(lead);
    }
    return line_end;
}

namespace {

// The positions of `count` offsets, the k-th being `offset_at(k)`, in one walk
// over the text; `store(k, position)` takes each.
template <class OffsetAt, class Store>
void convert_offsets(std::string_view text, std::size_t count, OffsetAt offset_at, Store store) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::vector<std::size_t> ends(count);
    for (std::size_t k = 0; k < count; ++k) {
        ends[k] = util::floor_char_boundary(text, offset_at(k));
    }
    if (!std::is_sorted(ends.begin(), ends.end())) {
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return ends[a] < ends[b]; });
    }

    // One walk over the text, stopping at each target in ascending order. As in
    // `offset_to_position`, every line feed before a target starts a line, and the
    // character is counted from the start of the target's line; `scanned` is how far
    // line feeds have been counted, `walk` how far characters have.
    const char* const data = text.data();
    Position current;
    std::size_t scanned = 0;
    std::size_t walk = 0;
    for (const std::size_t k : order) {
        const std::size_t end = ends[k];
        while (scanned < end) {
            const void* line_feed = std::memchr(data + scanned, '\n', end - scanned);
            if (line_feed == nullptr) {
                scanned = end;
                break;
            }
            scanned = static_cast<std::size_t>(static_cast<const char*>(line_feed) - data) + 1;
            ++current.line;
            current.character = 0;
            walk = scanned;
        }
        if (walk < end && is_ascii(text.substr(walk, end - walk))) {
            current.character += static_cast<std::uint32_t>(end - walk);
            walk = end;
        }
        while (walk < end) {
            const auto lead = static_cast<unsigned char>(text[walk]);
            current.character += utf16_units(lead);
            walk += util::utf8_lead_length(lead);
        }
        store(k, current);
    }
}

} // namespace

std::vector<Position> offsets_to_positions(std::string_view text,
                                           std::span<const std::uint64_t> offsets) {
    std::vector<Position> positions(offsets.size());
    convert_offsets(
        text, offsets.size(), [&](std::size_t k) { return offsets[k]; },
        [&](std::size_t k, Position position) { positions[k] = position; });
    return positions;
}

std::vector<Range> spans_to_ranges(std::string_view text, std::span<const Span> spans) {
    // Offset 2i is the start of span i, offset 2i + 1 its end.
    std::vector<Range> ranges(spans.size());
    convert_offsets(
        text, spans.size() * 2,
        [&](std::size_t k) { return k % 2 == 0 ? spans[k / 2].start : spans[k / 2].end; },
        [&](std::size_t k, Position position) {
            (k % 2 == 0 ? ranges[k / 2].start : ranges[k / 2].end) = position;
        });
    return ranges;
}

} // namespace corvex::lsp
