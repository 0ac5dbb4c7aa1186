// What the rest of the server needs of the project model: the records of the
// structs bound to templates, the index that holds them and its lookup. Plain
// data: it pulls in no parser.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvex::project {

// One named field of a bound struct.
struct ContextField {
    std::string name;             // identifier as written ("r#type" keeps its prefix)
    std::string ty;               // rendered type text, see render_type
    std::filesystem::path source; // the .rs file that declares the struct, as walked
};

// One Rust struct bound to a template file.
struct TemplateContext {
    std::string name;                    // struct identifier as written
    std::filesystem::path template_path; // template file: canonical, or joined when missing
    std::vector<std::string> helpers;    // helper names in source order
    std::vector<ContextField> fields;    // named fields in declaration order
};

// Template path -> contexts bound to it in scan order. Built whole by one load.
class ProjectIndex {
public:
    // Appends a context to the list under its template path.
    void add(TemplateContext context);
    // The list under a path (compared component by component); empty when none.
    std::span<const TemplateContext> find(const std::filesystem::path& template_path) const;

private:
    std::unordered_map<std::string, std::vector<TemplateContext>> lists_;
};

// Contexts bound to a template file (canonicalised when possible); the view is
// valid until the index is replaced.
std::span<const TemplateContext> contexts_for_template(const ProjectIndex& index,
                                                       const std::filesystem::path& template_path);

} // namespace corvex::project
