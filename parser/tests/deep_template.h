// Templates nested deeper than a recursive walk could go: code whose depth
// comes from the input must use explicit stacks, and these inputs show it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvex::testing {

// Levels of nesting that exhaust the stack of any code recursing per level.
inline constexpr std::size_t DEEP_LEVELS = 100'000;

// `open` `levels` times, then `inner`, then `close` as many times.
inline std::string nested_template(std::string_view open, std::string_view inner,
                                   std::string_view close, std::size_t levels = DEEP_LEVELS) {
    std::string text;
    text.reserve(levels * (open.size() + close.size()) + inner.size());
    for (std::size_t i = 0; i < levels; ++i) {
        text += open;
    }
    text += inner;
    for (std::size_t i = 0; i < levels; ++i) {
        text += close;
    }
    return text;
}

} // namespace corvex::testing
