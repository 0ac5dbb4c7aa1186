// Compact JSON text written piece by piece, for messages that are sent without
// building a JSON value first. The bytes match what `dump_json` writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvex::server {

// Appends `text` as a JSON string; each invalid UTF-8 byte becomes U+FFFD.
void append_json_string(std::string& out, std::string_view text);

// Appends a signed integer in decimal.
void append_json_number(std::string& out, std::int64_t number);

// Appends an unsigned integer in decimal.
void append_json_number(std::string& out, std::uint64_t number);

} // namespace corvex::server
