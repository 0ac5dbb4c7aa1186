// Project model: the Rust structs of a Cargo workspace that are bound to
// template files, indexed by template path.
#pragma once

#include "contexts.h"
#include "corvex/expected.h"

#include <nlohmann/json.hpp>

#include <cstdint>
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

// Where a struct declares a field: the source file as it is on disk now, and
// the byte range of the field's name in it.
struct FieldDeclaration {
    std::string text;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// The declaration of the field `field_name` in the struct `struct_name` (both
// as written, a raw identifier with "r#") in the file `source`, read now as a
// load reads it (a regular file, never a blocking open) and parsed as a load
// parses it. Structs are searched in load order, inline modules entered where
// they stand; none when the file cannot be read or parsed, or no longer
// declares such a struct with such a field.
std::optional<FieldDeclaration> find_field_declaration(const std::filesystem::path& source,
                                                       std::string_view struct_name,
                                                       std::string_view field_name);

// JSON array of contexts with keys in ascending order; fails with "path
// contains invalid UTF-8 characters" on a path that is not valid UTF-8.
expected<nlohmann::json, std::string> contexts_to_json(std::span<const TemplateContext> contexts);

} // namespace corvex::project
