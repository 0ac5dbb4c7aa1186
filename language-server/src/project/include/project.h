// Project model: the Rust structs of a Cargo workspace that are bound to
// template files, indexed by template path.
#pragma once

#include "contexts.h"
#include "corvex/expected.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <span>
#include <string>

namespace corvex::project {

// Loads the Cargo workspace that contains `root`: a whole index, or one message.
expected<ProjectIndex, std::string> load_project(const std::filesystem::path& root);

// JSON array of contexts with keys in ascending order; fails with "path
// contains invalid UTF-8 characters" on a path that is not valid UTF-8.
expected<nlohmann::json, std::string> contexts_to_json(std::span<const TemplateContext> contexts);

} // namespace corvex::project
