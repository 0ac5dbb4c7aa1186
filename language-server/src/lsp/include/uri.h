// URIs: the RFC 3986 syntax check and the conversions between "file" URIs and
// local paths.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvex::lsp {

// True when `text` is an absolute URI (a scheme, then the rest) by RFC 3986.
bool is_valid_uri(std::string_view text);

// The local file path that a URI names, or none: a hierarchical path whose
// host is absent, empty or "localhost", percent-decoded to valid UTF-8.
std::optional<std::filesystem::path> uri_to_file_path(std::string_view uri);

// The "file" URI of an absolute path, or none for a relative path.
std::optional<std::string> file_path_to_uri(const std::filesystem::path& path);

} // namespace corvex::lsp
