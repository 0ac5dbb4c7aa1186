/*
 * Finds the structs bound to the template file that a URI names and returns them as JSON, or the
 * reason they cannot be written as JSON.
 */
#include "project_contexts.h"

#include "project.h"
#include "uri.h"

#include <span>
#include <utility>

namespace corvex::features {

corvex::expected<nlohmann::json, std::string> project_contexts(const project::ProjectIndex& index,
                                                               std::string_view uri) {
    // Stays an empty span when the URI yields no file path, so that case still goes through the
    // same JSON step.
    std::span<const project::TemplateContext> contexts;
    if (auto path = lsp::uri_to_file_path(uri)) {
        contexts = project::contexts_for_template(index, std::move(*path));
    }
    return project::contexts_to_json(contexts);
}

} // namespace corvex::features
