// Go-to-definition: the field under the cursor and where its struct declares it.
#include "definition.h"

#include "cursor_token.h"
#include "project.h"
#include "uri.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace corvex::features {
namespace {

// Where the struct `context` declares `field`, in its source file as it is on
// disk now; none when the file cannot be read or no longer declares it there.
std::optional<lsp::Location> field_definition(const project::TemplateContext& context,
                                              const project::ContextField& field) {
    const std::optional<project::SourceRange> declared =
        project::find_field_declaration(context, field);
    if (!declared) {
        return std::nullopt;
    }
    std::filesystem::path absolute = field.source;
    if (!absolute.is_absolute()) {
        std::error_code error;
        std::filesystem::path current = std::filesystem::current_path(error);
        if (error) {
            return std::nullopt;
        }
        absolute = current / absolute;
    }
    std::optional<std::string> uri = lsp::file_path_to_uri(absolute);
    if (!uri || !lsp::is_valid_uri(*uri)) {
        return std::nullopt;
    }
    const lsp::Range range{{declared->start.line, declared->start.character},
                           {declared->end.line, declared->end.character}};
    return lsp::Location{std::move(*uri), range};
}

} // namespace

std::optional<lsp::Location>
definition_location(std::string_view text, lsp::Position position,
                    std::span<const project::TemplateContext> contexts) {
    const std::optional<ResolvedField> resolved = resolve_field_at(text, position, contexts);
    return resolved ? field_definition(*resolved->context, *resolved->field) : std::nullopt;
}

} // namespace corvex::features
