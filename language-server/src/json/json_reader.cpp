#include "json_reader.h"

#include "corvex/util/hex.h"
#include "corvex/util/utf8.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvex::json {
namespace {

using nlohmann::json;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

#if defined(__SSE2__)
// One bit per byte of the 64 bytes at `p` that equals `byte`.
inline std::uint64_t match64(const char* p, char byte) {
    const __m128i wanted = _mm_set1_epi8(byte);
    std::uint64_t mask = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        mask |= static_cast<std::uint64_t>(
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted))))
                << (16 * k);
    }
    return mask;
}
#endif

// The quote that closes a string whose contents start at `p`, or nullptr when
// the text ends first. A backslash always escapes the byte after it.
const char* find_closing_quote(const char* p, const char* end) {
#if defined(__SSE2__)
    // Whether the first byte of the next block is escaped.
    std::uint64_t carry = 0;
    while (end - p >= 64) {
        const std::uint64_t quotes = match64(p, '"');
        std::uint64_t backslashes = match64(p, '\\') & ~carry;
        std::uint64_t escaped = carry;
        if ((backslashes & (backslashes << 1)) == 0) {
            // No backslash follows another: each one escapes the next byte.
            escaped |= backslashes << 1;
            carry = backslashes >> 63;
        } else {
            carry = 0;
            while (backslashes != 0) {
                const int i = __builtin_ctzll(backslashes);
                backslashes &= ~(std::uint64_t{1} << i);
                if (i == 63) {
                    carry = 1;
                } else {
                    escaped |= std::uint64_t{1} << (i + 1);
                    backslashes &= ~(std::uint64_t{1} << (i + 1));
                }
            }
        }
        const std::uint64_t closing = quotes & ~escaped;
        if (closing != 0) {
            return p + __builtin_ctzll(closing);
        }
        p += 64;
    }
    if (carry != 0) {
        if (p == end) {
            return nullptr;
        }
        ++p;
    }
#endif
    while (p < end) {
        if (*p == '"') {
            return p;
        }
        if (*p == '\\') {
            if (end - p < 2) {
                return nullptr;
            }
            p += 2;
        } else {
            ++p;
        }
    }
    return nullptr;
}

// The value of four hexadecimal digits, or -1.
int hex4(const char* s) {
    int value = 0;
    for (int k = 0; k < 4; ++k) {
        const int digit = util::hex_digit_value(s[k]);
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

// The byte that each one-letter escape stands for; 0 for the rest.
constexpr std::array<char, 256> SIMPLE_ESCAPES = [] {
    std::array<char, 256> table{};
    table['"'] = '"';
    table['\\'] = '\\';
    table['/'] = '/';
    table['b'] = '\b';
    table['f'] = '\f';
    table['n'] = '\n';
    table['r'] = '\r';
    table['t'] = '\t';
    return table;
}();

// The two halves of a UTF-16 surrogate pair; each range's edges are written once.
bool is_high_surrogate(int unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(int unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool is_surrogate(int unit) {
    return is_high_surrogate(unit) || is_low_surrogate(unit);
}

// The length of the surrogate pair escape at `s` ("\uD83D\uDE00"), which
// `available` bytes follow, or 0 when `s` starts no such pair.
std::size_t pair_length(const char* s, std::size_t available) {
    if (available < 12 || s[6] != '\\' || s[7] != 'u') {
        return 0;
    }
    const int high = hex4(s + 2);
    const int low = hex4(s + 8);
    return is_high_surrogate(high) && is_low_surrogate(low) ? 12 : 0;
}

// Decodes the \u escape (or surrogate pair) at `p`, before `q`, to `w`;
// advances both, or gives false for a bad escape. A lone surrogate becomes
// U+FFFD; an escape after it is read on its own.
bool decode_unicode_escape(const char*& p, const char* q, char*& w) {
    if (p[1] != 'u' || q - p < 6) {
        return false;
    }
    const int unit = hex4(p + 2);
    if (unit < 0) {
        return false;
    }
    if (is_high_surrogate(unit) && pair_length(p, static_cast<std::size_t>(q - p)) != 0) {
        const int low = hex4(p + 8);
        const auto cp = 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) +
                        (static_cast<std::uint32_t>(low) - 0xDC00);
        w += util::encode_utf8(cp, w);
        p += 12;
        return true;
    }
    w += util::encode_utf8(is_surrogate(unit) ? 0xFFFD : static_cast<char32_t>(unit), w);
    p += 6;
    return true;
}

// How many bytes of `text` are not part of a well-formed UTF-8 sequence.
std::size_t count_bad_bytes(std::string_view text) {
    std::size_t bad = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t n = util::utf8_sequence_length(text, i);
        bad += n == 0 ? 1 : 0;
        i += n == 0 ? 1 : n;
    }
    return bad;
}

// Decodes the string contents [p, q), where q is the closing quote that
// find_closing_quote gave (so no backslash ends the contents), into a string
// whose size is the raw length: escapes only shrink the text. A bad byte grows
// it by two, so the first one makes room for all that follow.
// Plain runs are copied sixteen bytes at a time: the room left never falls
// below the bytes left to read, so a whole block always fits.
std::optional<std::string> decode_string(const char* p, const char* q) {
    std::string out(static_cast<std::size_t>(q - p), '\0');
    char* w = out.data();
    bool grown = false;
    while (true) {
#if defined(__SSE2__)
        const __m128i backslash = _mm_set1_epi8('\\');
        const __m128i space = _mm_set1_epi8(0x20);
        while (q - p >= 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w), chunk);
            // Signed compare: control bytes and every byte from 0x80 up.
            const auto mask = static_cast<unsigned>(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(chunk, backslash), _mm_cmplt_epi8(chunk, space))));
            if (mask != 0) {
                const int n = __builtin_ctz(mask);
                p += n;
                w += n;
                break;
            }
            p += 16;
            w += 16;
        }
#endif
        while (p < q) {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '\\' || c < 0x20 || c >= 0x80) {
                break;
            }
            *w++ = *p++;
        }
        if (p == q) {
            break;
        }
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\\') {
            const char simple = SIMPLE_ESCAPES[static_cast<unsigned char>(p[1])];
            if (simple != 0) {
                *w++ = simple;
                p += 2;
            } else if (!decode_unicode_escape(p, q, w)) {
                return std::nullopt;
            }
        } else if (c < 0x20) {
            return std::nullopt;
        } else {
            const std::string_view rest(p, static_cast<std::size_t>(q - p));
            const std::size_t n = util::utf8_sequence_length(rest, 0);
            if (n != 0) {
                std::memcpy(w, p, n);
                w += n;
                p += n;
                continue;
            }
            if (!grown) {
                grown = true;
                const auto written = static_cast<std::size_t>(w - out.data());
                out.resize(written + rest.size() + 2 * count_bad_bytes(rest));
                w = out.data() + written;
            }
            std::memcpy(w, util::REPLACEMENT_CHARACTER.data(), util::REPLACEMENT_CHARACTER.size());
            w += util::REPLACEMENT_CHARACTER.size();
            ++p;
        }
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
    return out;
}

class Reader {
public:
    explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    std::optional<json> run() {
        json root;
        std::vector<json*> open; // containers being filled, innermost last
        json* slot = &root;      // where the next value goes
        skip_space();
        while (true) {
            if (p_ == end_) {
                return std::nullopt;
            }
            switch (*p_) {
            case '{':
                *slot = json::object();
                ++p_;
                skip_space();
                if (p_ != end_ && *p_ == '}') {
                    ++p_;
                    break;
                }
                open.push_back(slot);
                slot = member_slot(*slot);
                if (slot == nullptr) {
                    return std::nullopt;
                }
                continue;
            case '[':
                *slot = json::array();
                ++p_;
                skip_space();
                if (p_ != end_ && *p_ == ']') {
                    ++p_;
                    break;
                }
                open.push_back(slot);
                slot = &slot->get_ref<json::array_t&>().emplace_back();
                continue;
            case '"': {
                auto text = read_string();
                if (!text) {
                    return std::nullopt;
                }
                *slot = std::move(*text);
                break;
            }
            case 't':
                if (!read_word("true")) {
                    return std::nullopt;
                }
                *slot = true;
                break;
            case 'f':
                if (!read_word("false")) {
                    return std::nullopt;
                }
                *slot = false;
                break;
            case 'n':
                if (!read_word("null")) {
                    return std::nullopt;
                }
                *slot = nullptr;
                break;
            default:
                if (!read_integer(*slot)) {
                    return std::nullopt;
                }
                break;
            }
            // A value is complete: close containers until one takes another
            // element.
            while (true) {
                skip_space();
                if (open.empty()) {
                    if (p_ != end_) {
                        return std::nullopt;
                    }
                    return std::optional<json>(std::move(root));
                }
                if (p_ == end_) {
                    return std::nullopt;
                }
                json& top = *open.back();
                const char c = *p_++;
                if (c == ',') {
                    skip_space();
                    slot = top.is_array() ? &top.get_ref<json::array_t&>().emplace_back()
                                          : member_slot(top);
                    if (slot == nullptr) {
                        return std::nullopt;
                    }
                    break;
                }
                if (c != (top.is_array() ? ']' : '}')) {
                    return std::nullopt;
                }
                open.pop_back();
            }
        }
    }

private:
    void skip_space() {
        while (p_ != end_ && is_space(*p_)) {
            ++p_;
        }
    }

    // Reads `"key" :` and gives the member's value slot; a repeated key gives
    // the earlier slot, so the last value wins.
    json* member_slot(json& object) {
        if (p_ == end_ || *p_ != '"') {
            return nullptr;
        }
        auto key = read_string();
        if (!key) {
            return nullptr;
        }
        skip_space();
        if (p_ == end_ || *p_ != ':') {
            return nullptr;
        }
        ++p_;
        skip_space();
        return &object.get_ref<json::object_t&>()[std::move(*key)];
    }

    // The string whose opening quote is at the read position.
    std::optional<std::string> read_string() {
        const char* begin = p_ + 1;
        const char* close = find_closing_quote(begin, end_);
        if (close == nullptr) {
            return std::nullopt;
        }
        p_ = close + 1;
        return decode_string(begin, close);
    }

    bool read_word(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::memcmp(p_, word.data(), word.size()) != 0) {
            return false;
        }
        p_ += word.size();
        return true;
    }

    // An integer: unsigned when it has no minus sign, signed when it has one
    // ("-0" included). Fractions, exponents and values beyond 64 bits are left
    // to nlohmann, which reads them as floating-point numbers.
    bool read_integer(json& slot) {
        const bool negative = *p_ == '-';
        if (negative) {
            ++p_;
        }
        if (p_ == end_ || *p_ < '0' || *p_ > '9') {
            return false;
        }
        std::uint64_t value = 0;
        if (*p_ == '0') {
            ++p_;
        } else {
            constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
                const auto digit = static_cast<std::uint64_t>(*p_ - '0');
                if (value > (max - digit) / 10) {
                    return false;
                }
                value = value * 10 + digit;
                ++p_;
            }
        }
        if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) {
            return false;
        }
        if (!negative) {
            slot = value;
            return true;
        }
        constexpr std::uint64_t min_magnitude = std::uint64_t{1} << 63;
        if (value > min_magnitude) {
            return false;
        }
        slot = value == min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(value);
        return true;
    }

    const char* p_;
    const char* end_;
};

// Builds the value that nlohmann's parser reads, one event at a time, and
// keeps the parser's error text instead of throwing.
class DomBuilder final : public nlohmann::json_sax<json> {
public:
    explicit DomBuilder(json& root) : root_(root) {}

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool string(string_t& value) override { return add(std::move(value)); }
    bool binary(binary_t& value) override { return add(std::move(value)); }

    bool start_object(std::size_t) override {
        open_.push_back(place(json::value_t::object));
        return true;
    }
    bool key(string_t& name) override {
        member_ = &(*open_.back())[std::move(name)]; // a repeated key keeps the last value
        return true;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        open_.push_back(place(json::value_t::array));
        return true;
    }
    bool end_array() override {
        open_.pop_back();
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const json::exception& error) override {
        message = error.what();
        return false;
    }

    std::string message;

private:
    template <class Value> bool add(Value&& value) {
        place(std::forward<Value>(value));
        return true;
    }

    // Puts `value` where the text has it: the root, the next element of the
    // innermost array, or the member whose key came last.
    template <class Value> json* place(Value&& value) {
        if (open_.empty()) {
            root_ = json(std::forward<Value>(value));
            return &root_;
        }
        json& container = *open_.back();
        if (container.is_array()) {
            container.emplace_back(std::forward<Value>(value));
            return &container.back();
        }
        *member_ = json(std::forward<Value>(value));
        return member_;
    }

    json& root_;
    std::vector<json*> open_; // the arrays and objects not yet closed, innermost last
    json* member_ = nullptr;
};

} // namespace

std::optional<nlohmann::json> read_json(std::string_view text) {
    return Reader(text).run();
}

std::optional<std::string> repair_json_strings(std::string_view text) {
    std::string out;
    std::size_t copied = 0; // `text` before this offset is in `out`
    const auto replace = [&](std::size_t at, std::size_t length) {
        out.append(text, copied, at - copied);
        out.append(util::REPLACEMENT_CHARACTER);
        copied = at + length;
    };
    bool in_string = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!in_string || c == '"') {
            in_string = in_string != (c == '"');
            ++i;
        } else if (c == '\\') {
            // Other escapes, and bad ones, are passed on for nlohmann to read.
            const std::size_t left = text.size() - i;
            if (left >= 6 && text[i + 1] == 'u' && is_surrogate(hex4(text.data() + i + 2))) {
                const std::size_t pair = pair_length(text.data() + i, left);
                if (pair == 0) {
                    replace(i, 6);
                }
                i += pair == 0 ? 6 : pair;
            } else {
                i += 2;
            }
        } else if (c >= 0x80) {
            const std::size_t n = util::utf8_sequence_length(text, i);
            if (n == 0) {
                replace(i, 1);
            }
            i += n == 0 ? 1 : n;
        } else {
            ++i;
        }
    }
    if (copied == 0) {
        return std::nullopt;
    }
    out.append(text.substr(copied));
    return out;
}

corvex::expected<nlohmann::json, std::string> parse_json(std::string_view text) {
    json value;
    DomBuilder builder(value);
    if (!json::sax_parse(text, &builder) || !builder.message.empty()) {
        return corvex::unexpected(builder.message.empty() ? std::string("invalid JSON")
                                                          : std::move(builder.message));
    }
    return value;
}

} // namespace corvex::json
