// The project load's thread count and its seam for tests; internal to the
// project model.
#pragma once

#include "corvex/expected.h"
#include "project.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace corvex::project {

// How many parse threads a load starts besides the caller: one fewer than the
// CPUs that the calling thread may run on.
std::size_t load_workers();

namespace detail {

// load_project, calling `after_listing` (when given) once each tree has been
// listed and before its files are read.
expected<ProjectIndex, std::string> load_project(const std::filesystem::path& root,
                                                 std::optional<WorkspacePackages>& packages,
                                                 const std::function<void()>& after_listing);

} // namespace detail
} // namespace corvex::project
