// Test support for the editor features: templates written with a "^" where
// the cursor stands, as in "{{na^me}}", ranges as short texts.
#pragma once

#include "positions_internal.h"
#include "protocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvex {

// A template with its cursor marker taken out.
struct MarkedText {
    std::string text;
    std::uint64_t offset = 0;
    lsp::Position position;
};

// Removes the single "^" of `marked` and gives the cursor's offset and
// position; without a "^" the cursor stands at the end of the text.
inline MarkedText mark_cursor(std::string_view marked) {
    MarkedText out;
    const std::size_t at = marked.find('^');
    out.text = std::string(marked.substr(0, at));
    if (at != std::string_view::npos) {
        out.text += marked.substr(at + 1);
        out.offset = at;
    } else {
        out.offset = out.text.size();
    }
    out.position = lsp::offset_to_position(out.text, out.offset);
    return out;
}

// A range as "start-end": characters on line 0, "line:character" elsewhere.
inline std::string range_text(const lsp::Range& range) {
    auto position = [](const lsp::Position& p) {
        return p.line == 0 ? std::to_string(p.character)
                           : std::to_string(p.line) + ":" + std::to_string(p.character);
    };
    return position(range.start) + "-" + position(range.end);
}

} // namespace corvex
