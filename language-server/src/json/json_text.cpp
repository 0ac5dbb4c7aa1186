/*
 * Writes compact JSON text. append_json_string escapes a string but copies runs that need no
 * escape in one append. excerpt escapes its input the same way, then drops the quotes and the
 * escapes of quotes and backslashes. dump_json walks a value with an explicit stack of frames,
 * hands leaves to the same writers, and stops once the output reaches its limit.
 */
#include "json_text.h"

#include "corvex/util/hex.h"
#include "corvex/util/utf8.h"

#include <charconv>
#include <iterator>
#include <vector>

namespace corvex::json {

namespace {

using nlohmann::json;

template <class Number> void append_decimal(std::string& out, Number number) {
    // 24 bytes hold every 64-bit integer: the longest texts, the unsigned maximum and the signed
    // minimum, are 20 characters, so to_chars never runs out of room.
    char digits[24];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), number);
    // The pointer-and-length form: the iterator-pair form copies the whole string on
    // every call with clang 14 and libstdc++ 12.
    out.append(digits, static_cast<std::size_t>(written.ptr - digits));
}

} // namespace

// Runs of bytes that need no escaping are copied whole.
void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    // `run` is where the bytes not yet copied start; plain bytes and well-formed UTF-8 sequences
    // only advance `i`, and each byte that needs writing flushes text[run, i) first.
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\') {
            ++i;
            continue;
        }
        std::size_t length = 0;
        if (byte >= 0x80 && (length = util::utf8_sequence_length(text, i)) != 0) {
            i += length;
            continue;
        }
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
                out += "\\u00";
                out += util::LOWER_HEX_DIGITS[byte >> 4];
                out += util::LOWER_HEX_DIGITS[byte & 0x0F];
            } else {
                out += util::REPLACEMENT_CHARACTER; // an invalid UTF-8 byte
            }
        }
        // Skips the byte just written, so the next flush does not copy it again.
        run = ++i;
    }
    out.append(text, run, text.size() - run);
    out += '"';
}

std::string excerpt(std::string_view text) {
    const std::size_t cut = util::floor_char_boundary(text, EXCERPT_LIMIT);
    std::string quoted;
    append_json_string(quoted, text.substr(0, cut));
    std::string out;
    out.reserve(quoted.size());
    // Undo the escaping of quotes and backslashes, which need none here.
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        // Starting at 1 and stopping before the last byte drops the two quotes. Every input
        // backslash was doubled, so a backslash followed by a quote or a backslash is always an
        // escape, and skipping it keeps only the escaped byte.
        if (quoted[i] == '\\' && (quoted[i + 1] == '"' || quoted[i + 1] == '\\')) {
            ++i;
        }
        out += quoted[i];
    }
    if (cut < text.size()) {
        out += "…";
    }
    return out;
}

void append_json_number(std::string& out, std::int64_t number) {
    append_decimal(out, number);
}

void append_json_number(std::string& out, std::uint64_t number) {
    append_decimal(out, number);
}

std::string dump_json(const nlohmann::json& value, std::size_t limit) {
    // One open array or object: the element to write next, and whether a comma must come before
    // it.
    struct Frame {
        const json* container;
        json::const_iterator next;
        bool first;
    };
    std::string out;
    std::vector<Frame> stack;
    const auto scalar = [&](const json& item) {
        switch (item.type()) {
        case json::value_t::string: {
            std::string_view text = item.get_ref<const std::string&>();
            // A string longer than the whole limit is cut before escaping, so it is never escaped
            // in full only to be thrown away.
            if (limit != std::string::npos && text.size() > limit) {
                text = text.substr(0, util::floor_char_boundary(text, limit));
            }
            append_json_string(out, text);
            break;
        }
        case json::value_t::number_integer:
            append_json_number(out, item.get<std::int64_t>());
            break;
        case json::value_t::number_unsigned:
            append_json_number(out, item.get<std::uint64_t>());
            break;
        case json::value_t::boolean:
            out += item.get<bool>() ? "true" : "false";
            break;
        case json::value_t::null:
        case json::value_t::discarded:
            out += "null";
            break;
        default: // floating-point and binary values, which are rare here
            out += item.dump(-1, ' ', false, json::error_handler_t::replace);
            break;
        }
    };
    const auto open = [&](const json& item) {
        if (item.is_object() || item.is_array()) {
            out += item.is_object() ? '{' : '[';
            stack.push_back(Frame{&item, item.cbegin(), true});
        } else {
            scalar(item);
        }
    };
    open(value);
    // The limit is checked only between elements, so one element can push the output past it; the
    // cut below trims that.
    while (!stack.empty() && out.size() < limit) {
        Frame& frame = stack.back();
        if (frame.next == frame.container->cend()) {
            out += frame.container->is_object() ? '}' : ']';
            stack.pop_back();
            continue;
        }
        if (!frame.first) {
            out += ',';
        }
        frame.first = false;
        // The iterator is advanced before `open`, which may push a frame and move the vector's
        // storage.
        const auto current = frame.next++;
        if (frame.container->is_object()) {
            std::string_view key = current.key();
            if (limit != std::string::npos && key.size() > limit) {
                key = key.substr(0, util::floor_char_boundary(key, limit));
            }
            append_json_string(out, key);
            out += ':';
        }
        open(*current); // may grow the stack: `frame` is not used after this
    }
    // With limit 5, [1,2,3,4] stops at "[1,2,3" (6 bytes) with its frame still open, so it is cut
    // and "…" is added; with no limit, neither test holds.
    if (out.size() > limit || (limit != std::string::npos && !stack.empty())) {
        out.resize(util::floor_char_boundary(out, limit));
        out += "…";
    }
    return out;
}

} // namespace corvex::json
