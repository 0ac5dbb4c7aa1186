// Cursor markers for position tests: "{{na^me}}" is the text "{{name}}" with
// the cursor at byte offset 4.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvex::server::testing {

// A template text and the byte offset where its marker stood.
struct MarkedText {
    std::string text;
    std::uint64_t offset = 0;
};

// Removes the single `marker` from `source` and records where it was.
inline MarkedText mark_cursor(std::string_view source, char marker = '^') {
    const auto at = source.find(marker);
    if (at == std::string_view::npos || source.find(marker, at + 1) != std::string_view::npos) {
        throw std::invalid_argument("expected exactly one cursor marker");
    }
    MarkedText marked;
    marked.text.append(source.substr(0, at));
    marked.text.append(source.substr(at + 1));
    marked.offset = at;
    return marked;
}

} // namespace corvex::server::testing
