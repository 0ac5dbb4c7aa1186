/*
 * Recognizes Unicode white space directly in UTF-8 bytes, both forwards and backwards, and tests
 * whether a word reads as a decimal or special floating-point number. The byte matchers handle
 * only the encodings white space can have: one ASCII byte, a two-byte form led by 0xC2, or a
 * three-byte form led by 0xE1 to 0xE3. The three-byte case is confirmed by rebuilding the code
 * point and passing it to is_white_space. white_space_before reuses the forward matcher on each
 * candidate start within three bytes before the position.
 */
#include "text.h"

#include "corvex/util/utf8.h"

namespace corvex {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

namespace {

unsigned char byte(std::string_view text, std::size_t pos) {
    return static_cast<unsigned char>(text[pos]);
}

// Length of the white-space character encoded by the bytes at `pos`, given that they exist.
std::size_t white_space_encoded(std::string_view text, std::size_t pos) {
    // `left` guards every read below: a lead byte whose sequence would run past the end of the
    // text matches nothing.
    const std::size_t left = text.size() - pos;
    const unsigned char b0 = byte(text, pos);
    if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) {
        return 1;
    }
    // Both two-byte white-space characters share the lead 0xC2, so any other second byte gives 0;
    // a lone 0xC2 at the end falls through to the length check below and also gives 0.
    if (b0 == 0xC2 && left >= 2) {
        const unsigned char b1 = byte(text, pos + 1);
        return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
    }
    // Every three-byte white-space character has a lead from 0xE1 to 0xE3, and such a lead needs
    // two more bytes in the text.
    if (left < 3 || b0 < 0xE1 || b0 > 0xE3) {
        return 0;
    }
    // Rebuilds the code point, e.g. E3 80 80 gives (3 << 12) | (0 << 6) | 0 = 0x3000; the value
    // counts only when both following bytes are continuations.
    const char32_t code = (char32_t(b0 & 0x0F) << 12) |
                          (char32_t(byte(text, pos + 1) & 0x3F) << 6) |
                          char32_t(byte(text, pos + 2) & 0x3F);
    const bool continuation =
        util::is_utf8_continuation(text[pos + 1]) && util::is_utf8_continuation(text[pos + 2]);
    return continuation && is_white_space(code) ? 3 : 0;
}

} // namespace

std::size_t non_ascii_white_space_at(std::string_view text, std::size_t pos) {
    return pos < text.size() ? white_space_encoded(text, pos) : 0;
}

// Walks back over up to two continuation bytes to the nearest lead byte, then accepts it only when
// the forward match ends exactly at `pos`; e.g. for "a" E3 80 80 and pos 4, the lead is three
// bytes back and matches three bytes, giving 3.
std::size_t white_space_before(std::string_view text, std::size_t pos) {
    if (pos == 0 || pos > text.size()) {
        return 0;
    }
    // A UTF-8 white-space character is one, two or three bytes long.
    for (std::size_t length = 1; length <= 3 && length <= pos; ++length) {
        if (util::is_utf8_continuation(text[pos - length])) {
            continue; // a continuation byte: the character starts further back
        }
        // Cutting the text at `pos` keeps the match from reaching past it, so a character that
        // straddles `pos` is rejected.
        const std::size_t found = white_space_encoded(text.substr(0, pos), pos - length);
        return found == length ? length : 0;
    }
    return 0;
}

namespace {

// `upper` must already be upper case: only ASCII letters of `text` are folded before the
// comparison.
bool equals_ignoring_case(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (c != upper[i]) {
            return false;
        }
    }
    return true;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

// Takes an optional sign, then either INF, INFINITY or NAN in any case, or digits with an optional
// point and fraction holding at least one digit in all, then an optional exponent that needs a
// digit; the whole word must be used. So "-1.5", ".5", "5." and "1e+3" pass, while "", "+", ".",
// "1e" and "1x" fail.
bool is_number_word(std::string_view word) {
    std::size_t i = 0;
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) {
        ++i;
    }
    const std::string_view rest = word.substr(i);
    if (equals_ignoring_case(rest, "INF") || equals_ignoring_case(rest, "INFINITY") ||
        equals_ignoring_case(rest, "NAN")) {
        return true;
    }
    std::size_t digits = 0;
    while (i < word.size() && is_digit(word[i])) {
        ++i;
        ++digits;
    }
    if (i < word.size() && word[i] == '.') {
        ++i;
        while (i < word.size() && is_digit(word[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return false;
    }
    if (i < word.size() && (word[i] == 'e' || word[i] == 'E')) {
        ++i;
        if (i < word.size() && (word[i] == '+' || word[i] == '-')) {
            ++i;
        }
        std::size_t exponent_digits = 0;
        while (i < word.size() && is_digit(word[i])) {
            ++i;
            ++exponent_digits;
        }
        if (exponent_digits == 0) {
            return false;
        }
    }
    return i == word.size();
}

} // namespace corvex
