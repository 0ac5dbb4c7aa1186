/*
 * Converts between URI text and file system paths, and checks URI text, with uriparser doing the
 * parsing. A ParsedUri owns one parse result, and range_text and has_range read its component
 * ranges. uri_to_file_path needs a scheme, an empty or "localhost" host and an absolute path, and
 * it percent-decodes each path segment. file_path_to_uri goes the other way: it keeps slashes and
 * the allowed bytes as they are and escapes every other byte as upper-case hex.
 */
#include "uri.h"

#include "corvex/util/hex.h"
#include "corvex/util/utf8.h"

#include <uriparser/Uri.h>

namespace corvex::lsp {

namespace {

// A parsed URI, freed on scope exit.
class ParsedUri {
public:
    // A failed parse leaves ok_ false, so the destructor never frees members that were not filled
    // in.
    explicit ParsedUri(std::string_view text) {
        const char* error = nullptr;
        ok_ = uriParseSingleUriExA(&uri_, text.data(), text.data() + text.size(), &error) ==
              URI_SUCCESS;
    }
    ~ParsedUri() {
        if (ok_) {
            uriFreeUriMembersA(&uri_);
        }
    }
    ParsedUri(const ParsedUri&) = delete;
    ParsedUri& operator=(const ParsedUri&) = delete;

    bool ok() const { return ok_; }
    const UriUriA& get() const { return uri_; }

private:
    UriUriA uri_{};
    bool ok_ = false;
};

// A range with either end null reads as empty text, and so does a present range whose ends are
// equal.
std::string_view range_text(const UriTextRangeA& range) {
    if (range.first == nullptr || range.afterLast == nullptr) {
        return {};
    }
    return {range.first, static_cast<std::size_t>(range.afterLast - range.first)};
}

// Presence is judged by the start pointer alone, so an empty component still counts as present.
bool has_range(const UriTextRangeA& range) {
    return range.first != nullptr;
}

// Percent-decodes one segment; the URI parser has checked the escapes' form.
std::optional<std::string> percent_decode(std::string_view segment) {
    std::string out;
    out.reserve(segment.size());
    // Each escape adds one byte. For example, "a%41b" gives 'a', then 4 * 16 + 1 = 65 ('A'), then
    // 'b'.
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] == '%') {
            // Two digits must follow '%'. In "%4" (size 2) at i = 0, 0 + 2 >= 2, so the segment is
            // rejected.
            if (i + 2 >= segment.size()) {
                return std::nullopt;
            }
            const int high = util::hex_digit_value(segment[i + 1]);
            const int low = util::hex_digit_value(segment[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(segment[i]);
        }
    }
    return out;
}

// These are the bytes that file_path_to_uri writes without escaping: ASCII letters and digits, the
// marks listed below, ':' and '@'.
bool is_unreserved_path_byte(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
        return true;
    default:
        return false;
    }
}

} // namespace

// The text must parse and have a scheme, so a relative reference such as "a/b" is not valid.
bool is_valid_uri(std::string_view text) {
    ParsedUri uri(text);
    return uri.ok() && has_range(uri.get().scheme);
}

std::optional<std::filesystem::path> uri_to_file_path(std::string_view text) {
    ParsedUri parsed(text);
    if (!parsed.ok()) {
        return std::nullopt;
    }
    const UriUriA& uri = parsed.get();
    if (!has_range(uri.scheme)) {
        return std::nullopt;
    }
    // With an authority the path is absolute whenever it has segments; without
    // one it must begin with a slash itself.
    const bool has_authority = has_range(uri.hostText);
    if (has_authority ? uri.pathHead == nullptr : !uri.absolutePath) {
        return std::nullopt;
    }
    if (has_authority) {
        const std::string_view host = range_text(uri.hostText);
        // An empty host is accepted the same way as "localhost".
        if (!host.empty() && host != "localhost") {
            // A network path, which this platform cannot form.
            return std::nullopt;
        }
    }
    std::string path;
    // Each segment becomes '/' plus its decoded text, so the segments "a" and "b%20c" give "/a/b
    // c".
    for (const UriPathSegmentA* segment = uri.pathHead; segment != nullptr;
         segment = segment->next) {
        std::optional<std::string> decoded = percent_decode(range_text(segment->text));
        // A decoded '/' would add a path separator and a NUL cannot appear in a path, so either
        // one rejects the URI. The decoded bytes must also be valid UTF-8.
        if (!decoded || !util::is_valid_utf8(*decoded) ||
            decoded->find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
            return std::nullopt;
        }
        path.push_back('/');
        path += *decoded;
    }
    // A URI with no path segments maps to the root "/".
    if (path.empty()) {
        path.push_back('/');
    }
    return std::filesystem::path(std::move(path));
}

std::optional<std::string> file_path_to_uri(const std::filesystem::path& path) {
    if (!path.is_absolute()) {
        return std::nullopt;
    }
    std::string uri = "file://";
    // The path is handled byte by byte, so each byte of a multi-byte UTF-8 character is escaped on
    // its own: 'é' (C3 A9) becomes "%C3%A9".
    for (const char c : path.native()) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '/' || is_unreserved_path_byte(byte)) {
            uri.push_back(c);
        } else {
            uri.push_back('%');
            // The high nibble is written first, then the low one, so a space (0x20) becomes "%20".
            uri.push_back(util::UPPER_HEX_DIGITS[byte >> 4]);
            uri.push_back(util::UPPER_HEX_DIGITS[byte & 0x0F]);
        }
    }
    return uri;
}

} // namespace corvex::lsp
