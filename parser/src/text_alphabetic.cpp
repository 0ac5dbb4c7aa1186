/*
 * Tests the Unicode Alphabetic property of a text's first character: a plain letter test for
 * ASCII, and the ICU UTF-8 decoder with its property lookup otherwise.
 */
#include "text_alphabetic.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace corvex {

bool starts_with_alphabetic(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    const auto lead = static_cast<unsigned char>(text.front());
    if (lead < 0x80) {
        // In ASCII the Alphabetic characters are exactly the letters.
        return (lead >= 'a' && lead <= 'z') || (lead >= 'A' && lead <= 'Z');
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size() < 4 ? text.size() : 4);
    int32_t index = 0;
    UChar32 c = 0;
    // At most four bytes are read, the longest UTF-8 character; U8_NEXT yields a negative value
    // for a malformed sequence, which gives false.
    U8_NEXT(bytes, index, length, c);
    return c >= 0 && u_isUAlphabetic(c);
}

} // namespace corvex
