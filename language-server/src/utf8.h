// UTF-8 checks for bytes that come from files, paths and child processes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvex::server {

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

} // namespace corvex::server
