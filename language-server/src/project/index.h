// The path comparison that keys the index; internal to the project model.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace corvex::project {

// A path's components as a path comparison sees them: repeated separators,
// a trailing separator and "." after the first component make no difference.
std::vector<std::string_view> path_components(const std::filesystem::path& path);

// Whether `prefix` is a leading run of `path`'s components.
bool starts_with_components(const std::vector<std::string_view>& path,
                            const std::vector<std::string_view>& prefix);

// The canonical form of a path, or the path unchanged when that fails.
std::filesystem::path canonical_or_same(const std::filesystem::path& path);

} // namespace corvex::project
