// UTF-8 services that every layer shares: character boundaries and lengths,
// encoding a code point, validation and the lossy repair of bytes that come
// from files, paths and child processes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvex::util {

// The UTF-8 encoding of U+FFFD, which stands in for bytes that are not text.
inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// True for the bytes that continue a sequence (10xxxxxx).
inline bool is_utf8_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// `pos`, clamped to the text and moved back to the start of the character it
// falls inside.
inline std::size_t floor_char_boundary(std::string_view text, std::size_t pos) {
    pos = std::min(pos, text.size());
    while (pos > 0 && pos < text.size() && is_utf8_continuation(text[pos])) {
        --pos;
    }
    return pos;
}

// `pos`, clamped to the text and moved forward past the continuation bytes
// there, to the start of the next character or the end.
inline std::size_t ceil_char_boundary(std::string_view text, std::size_t pos) {
    pos = std::min(pos, text.size());
    while (pos < text.size() && is_utf8_continuation(text[pos])) {
        ++pos;
    }
    return pos;
}

// Byte length of the character that `lead` starts, read from the lead byte
// alone: 1 for ASCII and for a stray continuation byte.
inline std::size_t utf8_lead_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1; // the common case first: position walks are mostly ASCII
    }
    if (lead >= 0xF0) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    return lead >= 0xC0 ? 2 : 1;
}

// `utf8_lead_length` of the byte at `pos` (which must be inside the text),
// clamped to the end of the text.
inline std::size_t utf8_char_length(std::string_view text, std::size_t pos) {
    return std::min(utf8_lead_length(static_cast<unsigned char>(text[pos])), text.size() - pos);
}

// Writes the UTF-8 encoding of `code_point` (at most U+10FFFF) to `out`, which
// has room for four bytes; returns the number of bytes written.
inline std::size_t encode_utf8(char32_t code_point, char* out) {
    if (code_point < 0x80) {
        out[0] = static_cast<char>(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code_point >> 6));
        out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 2;
    }
    if (code_point < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code_point >> 12));
        out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code_point >> 18));
    out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 4;
}

// Where a byte string stops being valid UTF-8.
struct Utf8Error {
    std::size_t valid_up_to = 0; // length of the valid prefix
    std::size_t error_len = 0;   // bytes of the invalid sequence; 0 when the text ends inside one
};

// The first invalid sequence of `bytes`, or nullopt when all of it is valid.
std::optional<Utf8Error> find_utf8_error(std::string_view bytes);

// True when `bytes` is valid UTF-8.
inline bool is_valid_utf8(std::string_view bytes) {
    return !find_utf8_error(bytes);
}

// Byte length of the valid UTF-8 sequence that starts at `at`, or 0 when the
// bytes there are not one.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at);

// `bytes` with each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte
// sequence from index I".
std::string utf8_error_text(const Utf8Error& error);

} // namespace corvex::util
