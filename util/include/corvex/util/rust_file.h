// Which files are Rust sources: the project's walk keeps them, and a change
// to one reloads the project.
#pragma once

#include <string_view>

namespace corvex::util {

// Whether the file name (no directories) ends in ".rs" after a non-empty stem:
// "lib.rs" is one, ".rs" and "lib.rs.orig" are not.
inline bool is_rust_file_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "rs";
}

} // namespace corvex::util
