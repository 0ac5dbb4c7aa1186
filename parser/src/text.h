// Small text services shared by the template library: Unicode white space and
// the number test for words. Both work on UTF-8 bytes without decoding tables.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvex {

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
