// The project model's internals that its tests, benchmarks and fuzz target
// reach; not part of the layer's interface.
#pragma once

#include "project.h"
#include "rust_source.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvex::server {

// How many parse threads a load starts besides the caller: one fewer than the
// CPUs that the calling thread may run on.
std::size_t load_workers();

// Short text form of a Rust type: paths without generic arguments, references
// without lifetime and `mut`, arrays without length, "<unresolved>" otherwise.
std::string render_type(const RustType& type);

// The string literals of an array's elements, in order; other elements skipped.
std::vector<std::string> collect_helper_names(const std::vector<RustExpr>& elements);

// Appends the .rs files under `directory` (links followed, walk order) to `files`;
// entries that are not regular files, or that are gone or lead nowhere, are
// passed over.
expected<void, std::string> collect_rust_files(const std::filesystem::path& directory,
                                               std::vector<std::filesystem::path>& files);

// Adds the bound structs among `items` (and inside inline modules) to the index.
void collect_contexts(ProjectIndex& index, const RustFile& file, const std::vector<RustItem>& items,
                      const std::filesystem::path& source, const std::filesystem::path& base);

namespace detail {

// load_project, calling `after_listing` (when given) once each tree has been
// listed and before its files are read.
expected<ProjectIndex, std::string> load_project(const std::filesystem::path& root,
                                                 const std::function<void()>& after_listing);

} // namespace detail
} // namespace corvex::server
