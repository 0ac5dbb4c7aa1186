/*
 * Writes JSON strings and integers into a caller's buffer: strings are escaped, with runs of plain
 * bytes and well-formed UTF-8 copied in one append, and integers are formatted with std::to_chars.
 */
#include "json_text.h"

#include "utf8.h"

#include <charconv>
#include <iterator>

namespace corvex::server {

namespace {

template <class Number> void append_decimal(std::string& out, Number number) {
    // 24 bytes exceed the 20 characters of the longest 64-bit integer, so to_chars always fits.
    char digits[24];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), number);
    // The pointer-and-length form: the iterator-pair form copies the whole string on
    // every call with clang 14 and libstdc++ 12.
    out.append(digits, static_cast<std::size_t>(written.ptr - digits));
}

} // namespace

// Runs of bytes that need no escaping are copied whole.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
            ++i;
            continue;
        }
        std::size_t length = 0;
        // A length of 0 marks a byte that starts no well-formed sequence; it falls through and is
        // replaced below.
        if (byte >= 0x80 && (length = utf8_sequence_length(text, i)) != 0) {
            i += length;
            continue;
        }
        // Flushes the plain bytes gathered since the last escape before writing this one.
        out.append(text, run, i - run);
        switch (byte) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20) {
                const char escape[] = {'\\', 'u', '0', '0', HEX[byte >> 4], HEX[byte & 0x0F]};
                out.append(escape, sizeof escape);
            } else {
                out += "\xEF\xBF\xBD"; // an invalid UTF-8 byte
            }
        }
        // Moves past the byte just written, so the next run starts after it.
        run = ++i;
    }
    out.append(text, run, text.size() - run);
    out += '"';
}

void append_json_number(std::string& out, std::int64_t number) {
    append_decimal(out, number);
}

void append_json_number(std::string& out, std::uint64_t number) {
    append_decimal(out, number);
}

} // namespace corvex::server
