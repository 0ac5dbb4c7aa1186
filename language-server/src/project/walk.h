// The walk of a package's source tree; internal to the project model.
#pragma once

#include "corvex/expected.h"

#include <string>
#include <vector>

namespace corvex::project {

// The .rs files under `directory` as plain text paths, in walk order.
Status walk_rust_files(const std::string& directory, std::vector<std::string>& files);

} // namespace corvex::project
