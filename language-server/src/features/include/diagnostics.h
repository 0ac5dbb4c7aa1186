// Diagnostics of one template as published: syntax findings first, then the
// context checks of the helpers and fields that the template uses.
#pragma once

#include "contexts.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvex::features {

// The params text of the publication for the document `text` named `uri`:
// syntax findings, then context findings; `version` is left out when absent.
std::string publication_params(std::string_view text, std::string_view uri,
                               std::optional<std::int32_t> version,
                               std::span<const project::TemplateContext> contexts);

} // namespace corvex::features
