// The Unicode Alphabetic test of the compiler's tokenizer.
#pragma once

#include <string_view>

namespace corvex {

// Whether the character at the start of `text` has the Unicode Alphabetic
// property; false for empty text and malformed UTF-8.
bool starts_with_alphabetic(std::string_view text);

} // namespace corvex
