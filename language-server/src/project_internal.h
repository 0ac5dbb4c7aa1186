// The project load's internals that its tests reach; not part of the layer's
// interface.
#pragma once

#include "project.h"

#include <filesystem>
#include <functional>
#include <string>

namespace corvex::server::detail {

// load_project, calling `after_listing` (when given) once each tree has been
// listed and before its files are read.
expected<ProjectIndex, std::string> load_project(const std::filesystem::path& root,
                                                 const std::function<void()>& after_listing);

} // namespace corvex::server::detail
