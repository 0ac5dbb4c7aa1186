// Hexadecimal digits, as escapes in URIs, JSON and Rust write and read them.
#pragma once

#include <string_view>

namespace corvex::util {

// The digit for each value 0-15, in either case: URIs and Rust escapes are
// written in upper case, JSON escapes in lower case.
inline constexpr std::string_view UPPER_HEX_DIGITS = "0123456789ABCDEF";
inline constexpr std::string_view LOWER_HEX_DIGITS = "0123456789abcdef";

// The value of the hexadecimal digit `c` (either case), or -1.
inline int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace corvex::util
