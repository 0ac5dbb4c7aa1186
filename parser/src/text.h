// Small text services shared by the template library: Unicode white space and
// the number test for words. Both work on UTF-8 bytes without decoding tables.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvex {

// Whether a text-direction mark (U+202A to U+202E, U+2066 to U+2069) begins
// at `at`: rustc refuses these raw inside any literal.
inline bool is_direction_mark(std::string_view text, std::size_t at) {
    if (at + 2 >= text.size() || text[at] != '\xE2') {
        return false;
    }
    const auto second = static_cast<unsigned char>(text[at + 1]);
    const auto third = static_cast<unsigned char>(text[at + 2]);
    return (second == 0x80 && third >= 0xAA && third <= 0xAE) ||
           (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

// True when `code_point` is a Unicode White_Space character.
bool is_white_space(char32_t code_point);

// `white_space_at` for a character that starts with a byte of 0x80 or above.
std::size_t non_ascii_white_space_at(std::string_view text, std::size_t pos);

// Byte length of the white-space character starting at `pos` of `text`, 0 when there is none.
inline std::size_t white_space_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) {
        return 0;
    }
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
        return (c == 0x20 || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
    }
    return non_ascii_white_space_at(text, pos);
}

// Byte length of the white-space character ending just before `pos` of `text`, 0 when none.
std::size_t white_space_before(std::string_view text, std::size_t pos);

// True when `word` is a decimal number: sign, digits, point, exponent, or INF/INFINITY/NAN.
bool is_number_word(std::string_view word);

} // namespace corvex
