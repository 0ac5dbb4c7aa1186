// A fast reader for the common shapes of incoming JSON (objects, arrays,
// strings, integers, literals), in front of nlohmann's parser: large string
// members such as a whole template text are scanned many bytes at a time.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvex::server {

// The value of `text` when it is exactly one JSON value that this reader
// handles, equal in value and types to what nlohmann reads from it; nullopt
// otherwise (invalid text, fractions, exponents, integers beyond 64 bits, a
// byte order mark, ...), and nlohmann then decides. Nesting depth is bounded by
// memory only.
std::optional<nlohmann::json> read_json(std::string_view text);

} // namespace corvex::server
