// Project model: the Rust structs of a Cargo workspace that are bound to
// template files, indexed by template path.
#pragma once

#include "corvex/expected.h"
#include "rust_source.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvex::server {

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

// Loads the Cargo workspace that contains `root`: a whole index, or one message.
expected<ProjectIndex, std::string> load_project(const std::filesystem::path& root);

// How many parse threads a load starts besides the caller: one fewer than the
// CPUs that the calling thread may run on.
std::size_t load_workers();

// Contexts bound to a template file (canonicalised when possible); the view is
// valid until the index is replaced.
std::span<const TemplateContext> contexts_for_template(const ProjectIndex& index,
                                                       const std::filesystem::path& template_path);

// JSON array of contexts with keys in ascending order; fails with "path
// contains invalid UTF-8 characters" on a path that is not valid UTF-8.
expected<nlohmann::json, std::string> contexts_to_json(std::span<const TemplateContext> contexts);

// Short text form of a Rust type: paths without generic arguments, references
// without lifetime and `mut`, arrays without length, "<unresolved>" otherwise.
std::string render_type(const RustType& type);

// The string literals of an array's elements, in order; other elements skipped.
std::vector<std::string> collect_helper_names(const std::vector<RustExpr>& elements);

// A ContextField for one named field declared in `source`.
ContextField make_context_field(const std::filesystem::path& source, const RustField& field);

// ContextFields for a struct's named fields, in declaration order.
std::vector<ContextField> collect_context_fields(const std::vector<RustField>& fields,
                                                 const std::filesystem::path& source);

// Appends the .rs files under `directory` (links followed, walk order) to `files`;
// entries that are not regular files, or that are gone or lead nowhere, are
// passed over.
expected<void, std::string> collect_rust_files(const std::filesystem::path& directory,
                                               std::vector<std::filesystem::path>& files);

// Reads and parses one .rs file and adds its bound structs to the index; a
// file that does not parse, is gone or is not a regular file is skipped.
expected<void, std::string> scan_rust_file(ProjectIndex& index, const std::filesystem::path& file,
                                           const std::filesystem::path& base);

// Adds the bound structs among `items` (and inside inline modules) to the index.
void collect_contexts(ProjectIndex& index, const RustFile& file, const std::vector<RustItem>& items,
                      const std::filesystem::path& source, const std::filesystem::path& base);

} // namespace corvex::server
