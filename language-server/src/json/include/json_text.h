// Compact JSON text: whole values written without recursion, and pieces for
// messages that are sent without building a JSON value first (the bytes match
// what `dump_json` writes). Also the bounded excerpts that failure texts quote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvex::json {

// How much of a message, header or payload a failure text shows.
inline constexpr std::size_t EXCERPT_LIMIT = 256;

// Writes `value` as compact JSON without recursion, stopping after about
// `limit` bytes with "…". Invalid UTF-8 in strings is replaced.
std::string dump_json(const nlohmann::json& value, std::size_t limit = std::string::npos);

// Appends `text` as a JSON string; each invalid UTF-8 byte becomes U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// Appends a signed integer in decimal.
void append_json_number(std::string& out, std::int64_t number);

// Appends an unsigned integer in decimal.
void append_json_number(std::string& out, std::uint64_t number);

// At most EXCERPT_LIMIT bytes of raw input (then "…"), kept on one line:
// control characters are escaped and invalid UTF-8 bytes replaced, as in a
// JSON string, while quotes and backslashes stay as they are.
std::string excerpt(std::string_view text);

} // namespace corvex::json
