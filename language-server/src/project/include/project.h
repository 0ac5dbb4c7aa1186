// Project model: the Rust structs of a Cargo workspace that are bound to
// template files, indexed by template path.
#pragma once

#include "contexts.h"
#include "corvex/expected.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::project {

// Loads the Cargo workspace that contains `root`: a whole index, or one message.
expected<ProjectIndex, std::string> load_project(const std::filesystem::path& root);

// What a load learnt from Cargo of the packages under `root`.
struct WorkspacePackages {
    std::filesystem::path root;                        // the root that was loaded
    std::filesystem::path workspace_root;              // Cargo's, absolute
    std::vector<std::filesystem::path> manifest_paths; // Cargo's, in its order
};

// As above, for a caller that loads the same root again and keeps `packages`
// from one load to the next: a reload reads the trees of the packages of the
// load before while Cargo runs, and keeps that reading when Cargo names the
// same packages, so the index is the same as an ordinary load's. `packages`
// is updated whenever Cargo's answer is read.
expected<ProjectIndex, std::string> load_project(const std::filesystem::path& root,
                                                 std::optional<WorkspacePackages>& packages);

// Where the struct of `context` declares `field` (one of its fields) in the
// field's source file as it is on disk now: the range of the field's name.
// While the file is as the load read it (same size, modification time, device
// and inode), that is the load's record and nothing is read. Otherwise the
// file is read as a load reads it (a regular file, never a blocking open) and
// parsed once, and the struct is found by its modules, name and ordinal. None
// when the file cannot be read or parsed, or no longer declares that struct
// with that field.
std::optional<SourceRange> find_field_declaration(const TemplateContext& context,
                                                  const ContextField& field);

// JSON array of contexts with keys in ascending order; fails with "path
// contains invalid UTF-8 characters" on a path that is not valid UTF-8.
expected<nlohmann::json, std::string> contexts_to_json(std::span<const TemplateContext> contexts);

} // namespace corvex::project
