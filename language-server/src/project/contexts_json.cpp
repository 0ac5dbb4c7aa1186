// The JSON form of a list of contexts, as `corvex/projectContexts` answers it.
#include "project.h"

#include "corvex/util/utf8.h"

namespace corvex::project {
namespace fs = std::filesystem;

namespace {

// Shared by the template-path check and by each field's source-path check.
constexpr std::string_view INVALID_PATH = "path contains invalid UTF-8 characters";

nlohmann::json context_field_to_json(const ContextField& field) {
    // A default nlohmann::json object keeps its keys sorted, so each field comes out as name,
    // source, ty.
    return nlohmann::json::object(
        {{"name", field.name}, {"source", field.source.native()}, {"ty", field.ty}});
}

expected<nlohmann::json, std::string>
context_fields_to_json(const std::vector<ContextField>& fields) {
    nlohmann::json out = nlohmann::json::array();
    for (const ContextField& field : fields) {
        // The first field whose source path is not valid UTF-8 fails the whole list; no partial
        // array is returned.
        if (!util::is_valid_utf8(field.source.native())) {
            return unexpected(std::string(INVALID_PATH));
        }
        out.push_back(context_field_to_json(field));
    }
    return out;
}

Status serialize_fields_member(nlohmann::json& object, const std::vector<ContextField>& fields) {
    auto converted = context_fields_to_json(fields);
    if (!converted) {
        return unexpected(std::move(converted.error()));
    }
    object["fields"] = std::move(*converted);
    return {};
}

expected<nlohmann::json, std::string> template_context_to_json(const TemplateContext& context) {
    nlohmann::json object = nlohmann::json::object();
    object["name"] = context.name;
    // The name is already stored when this check fails, but the object is then dropped, so the
    // caller gets only the message.
    if (!util::is_valid_utf8(context.template_path.native())) {
        return unexpected(std::string(INVALID_PATH));
    }
    object["template"] = context.template_path.native();
    // The helper names become a JSON array of strings in source order.
    object["helpers"] = context.helpers;
    if (auto stored = serialize_fields_member(object, context.fields); !stored) {
        return unexpected(std::move(stored.error()));
    }
    return object;
}

} // namespace

// Contexts keep their span order; one bad path anywhere makes the result just the message, never a
// shortened array.
expected<nlohmann::json, std::string> contexts_to_json(std::span<const TemplateContext> contexts) {
    nlohmann::json out = nlohmann::json::array();
    for (const TemplateContext& context : contexts) {
        auto object = template_context_to_json(context);
        if (!object) {
            return unexpected(std::move(object.error()));
        }
        out.push_back(std::move(*object));
    }
    return out;
}

} // namespace corvex::project
