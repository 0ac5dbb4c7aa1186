/*
 * Validates UTF-8 using lead-byte and second-byte ranges that exclude overlong forms, surrogates
 * and values above U+10FFFF. sequence_length checks one sequence and tells complete, cut-off and
 * invalid ones apart. find_utf8_error walks the text with it, skipping ASCII eight bytes at a
 * time. lossy_utf8 repeats that search on the rest of the text, copying each valid prefix and one
 * replacement character per invalid sequence.
 */
#include "corvex/util/utf8.h"

#include <cstdint>
#include <cstring>

namespace corvex::util {
namespace {

// Length of the valid sequence at `pos`, or the error: 0 for a sequence cut off
// by the end of the text, else the negated length of its maximal valid prefix
// (at least 1).
long sequence_length(std::string_view s, std::size_t pos) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[pos + k]); };
    const unsigned char lead = byte(0);
    std::size_t need = 0;
    // The narrowed second-byte range rejects overlong forms after E0 and F0, surrogates after ED
    // and values above U+10FFFF after F4. For example, ED A0 80 fails at k=1 and gives -1.
    unsigned char low = 0x80, high = 0xBF; // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) {
            low = 0xA0;
        }
        if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) {
            low = 0x90;
        }
        if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        // C0, C1, F5-FF and stray continuation bytes are invalid on their own.
        return -1;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // A cut-off sequence gives 0 only while its bytes so far are valid: E2 82 at the end gives
        // 0, whereas F0 9F 98 'x' fails at k=3 and gives -3.
        if (pos + k >= s.size()) {
            return 0;
        }
        const unsigned char b = byte(k);
        const bool ok = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
        if (!ok) {
            return -static_cast<long>(k);
        }
    }
    return static_cast<long>(need + 1);
}

} // namespace

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t at) {
    // `at` must lie inside `bytes`; ASCII is answered without the range checks.
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
        return 1;
    }
    const long length = sequence_length(bytes, at);
    return length > 0 ? static_cast<std::size_t>(length) : 0;
}

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) {
    std::size_t pos = 0;
    const std::size_t size = bytes.size();
    while (pos < size) {
        // Eight ASCII bytes at a time.
        while (pos + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + pos, 8);
            if (word & 0x8080808080808080ULL) {
                break;
            }
            pos += 8;
        }
        if (pos >= size) {
            break;
        }
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const long len = sequence_length(bytes, pos);
        if (len > 0) {
            pos += static_cast<std::size_t>(len);
            continue;
        }
        // Negating len turns the negated prefix length into error_len, and a cut-off sequence
        // stays at 0.
        return Utf8Error{pos, static_cast<std::size_t>(-len)};
    }
    return std::nullopt;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (auto error = find_utf8_error(bytes)) {
        out.append(bytes.substr(0, error->valid_up_to));
        out.append(REPLACEMENT_CHARACTER);
        // A sequence cut off by the end is replaced whole.
        const std::size_t skip =
            error->error_len ? error->error_len : bytes.size() - error->valid_up_to;
        bytes.remove_prefix(error->valid_up_to + skip);
    }
    out.append(bytes);
    return out;
}

std::string utf8_error_text(const Utf8Error& error) {
    if (error.error_len == 0) {
        return "incomplete utf-8 byte sequence from index " + std::to_string(error.valid_up_to);
    }
    return "invalid utf-8 sequence of " + std::to_string(error.error_len) + " bytes from index " +
           std::to_string(error.valid_up_to);
}

} // namespace corvex::util
