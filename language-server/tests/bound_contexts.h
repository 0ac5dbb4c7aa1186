// Bound structs for tests, written out as the project model would give them.
#pragma once

#include "contexts.h"

#include <string>
#include <utility>
#include <vector>

namespace corvex::project {

// A context "Page" with String fields and the helpers given.
inline TemplateContext context_with(std::vector<std::string> fields,
                                    std::vector<std::string> helpers) {
    TemplateContext context;
    context.name = "Page";
    context.helpers = std::move(helpers);
    for (std::string& name : fields) {
        ContextField field;
        field.name = std::move(name);
        field.ty = "String";
        context.fields.push_back(std::move(field));
    }
    return context;
}

// A context `name` with typed fields declared in src/lib.rs and the helpers given.
inline TemplateContext context(std::string name,
                               std::vector<std::pair<std::string, std::string>> fields,
                               std::vector<std::string> helpers) {
    TemplateContext out;
    out.name = std::move(name);
    out.helpers = std::move(helpers);
    for (auto& [field, ty] : fields) {
        out.fields.push_back(ContextField{std::move(field), std::move(ty), "src/lib.rs"});
    }
    return out;
}

} // namespace corvex::project
