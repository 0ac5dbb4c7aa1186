// Reading hexadecimal digits, as escapes in URIs, JSON and Rust write them.
#pragma once

namespace corvex {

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

} // namespace corvex
