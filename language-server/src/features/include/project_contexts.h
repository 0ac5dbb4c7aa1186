// The structs bound to one template file, for `corvex/projectContexts`.
#pragma once

#include "contexts.h"
#include "corvex/expected.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace corvex::features {

// The contexts bound to the file that `uri` names, as a JSON array (empty when
// the URI names no local file or no struct is bound to it), or why they cannot
// be written as JSON.
corvex::expected<nlohmann::json, std::string> project_contexts(const project::ProjectIndex& index,
                                                               std::string_view uri);

} // namespace corvex::features
