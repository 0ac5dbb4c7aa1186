// A fast reader for the common shapes of incoming JSON (objects, arrays,
// strings, integers, literals), in front of nlohmann's parser: large string
// members such as a whole template text are scanned many bytes at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "corvex/expected.h"

namespace corvex::json {

// Inside strings (keys included), text that is not clean UTF-8 is read, not
// refused: each lone surrogate escape ("\ud83d" without its low half) and each
// byte that is not part of a well-formed UTF-8 sequence becomes one U+FFFD.
// Well-formed means the ranges of the Unicode standard: no overlong forms, no
// encoded surrogates, nothing above U+10FFFF, no sequence cut short (each of
// its bytes is then replaced on its own). One replacement per bad unit keeps
// an editor's UTF-16 positions and ours aligned. Outside strings such bytes
// still make the text invalid.

// The value of `text` when it is exactly one JSON value that this reader
// handles, equal in value and types to what nlohmann reads from
// `repair_json_strings(text)`; nullopt otherwise (invalid text, fractions,
// exponents, integers beyond 64 bits, a byte order mark, ...), and nlohmann then
// decides. Nesting depth is bounded by memory only.
std::optional<nlohmann::json> read_json(std::string_view text);

// `text` with the replacements above made inside its strings, for nlohmann,
// which refuses what they replace; nullopt when there is nothing to replace.
// Escapes stay as they are otherwise, so nlohmann still refuses bad ones.
std::optional<std::string> repair_json_strings(std::string_view text);

// nlohmann's reading of `text` as exactly one JSON value, without exceptions:
// the value, or the parser's error text. Builds the value with explicit
// stacks, so nesting depth is bounded by memory only.
corvex::expected<nlohmann::json, std::string> parse_json(std::string_view text);

} // namespace corvex::json
