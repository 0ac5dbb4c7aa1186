// A hash for maps keyed by std::string that are searched with string_view.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace corvex::util {

// Hashes owned and borrowed text alike, so that owned keys are found by
// borrowed text without a copy (use with std::equal_to<>).
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
        return std::hash<std::string_view>{}(text);
    }
};

} // namespace corvex::util
