// Go-to-definition: the field under the cursor and where its struct declares it.
#include "definition.h"

#include "cursor_token.h"
#include "positions.h"
#include "project.h"
#include "uri.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace corvex::server {
namespace {

// Where the struct `context` declares `field`, in its source file as it is on
// disk now; none when the file cannot be read or no longer declares it there.
std::optional<Location> field_definition(const TemplateContext& context,
                                         const ContextField& field) {
    const std::optional<FieldDeclaration> declaration =
        find_field_declaration(field.source, context.name, field.name);
    if (!declaration) {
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
    std::optional<std::string> uri = file_path_to_uri(absolute);
    if (!uri || !is_valid_uri(*uri)) {
        return std::nullopt;
    }
    const Span span{declaration->start, declaration->end};
    return Location{std::move(*uri),
                    spans_to_ranges(declaration->text, std::span(&span, 1)).front()};
}

} // namespace

std::optional<Location> definition_location(std::string_view text, Position position,
                                            std::span<const TemplateContext> contexts) {
    const std::optional<ResolvedField> resolved = resolve_field_at(text, position, contexts);
    return resolved ? field_definition(*resolved->context, *resolved->field) : std::nullopt;
}

} // namespace corvex::server
