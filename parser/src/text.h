// Small text services shared by the template library: Unicode white space and
// the number test for words. Both work on UTF-8 bytes without decoding tables.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvex {

// True when `code_point` is a Unicode White_Space character.
bool is_white_space(char32_t code_point);

// Byte length of the white-space character starting at `pos` of `text`, 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t pos);

// Byte length of the white-space character ending just before `pos` of `text`, 0 when none.
std::size_t white_space_before(std::string_view text, std::size_t pos);

// Byte length of the UTF-8 character whose lead byte is at `pos`, clamped to the text.
std::size_t char_length_at(std::string_view text, std::size_t pos);

// True when `word` is a decimal floating-point number: an optional sign, then INF, INFINITY
// or NAN in any case, or digits with an optional point and an optional exponent.
bool is_number_word(std::string_view word);

} // namespace corvex
