// What the rest of the server needs of the project model: the records of the
// structs bound to templates, the index that holds them and its lookup. Plain
// data: it pulls in no parser.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvex::project {

// A place in a source file as the protocol counts it: zero-based lines (the
// line feeds before it) and characters in UTF-16 code units from the line start.
struct SourcePosition {
    std::uint32_t line = 0;
    std::uint32_t character = 0;
    bool operator==(const SourcePosition&) const = default;
};

// From a start to an end position, the end excluded.
struct SourceRange {
    SourcePosition start;
    SourcePosition end;
    bool operator==(const SourceRange&) const = default;
};

// What identifies a file's contents without reading them: while all four are
// unchanged, so is the text.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};

// One named field of a bound struct.
struct ContextField {
    std::string name;             // identifier as written ("r#type" keeps its prefix)
    std::string ty;               // rendered type text, see render_type
    std::filesystem::path source; // the .rs file that declares the struct, as walked
    SourceRange declared{};       // the name in `source` as the load read it
};

// One Rust struct bound to a template file.
struct TemplateContext {
    std::string name;                    // struct identifier as written
    std::filesystem::path template_path; // template file: canonical, or joined when missing
    std::vector<std::string> helpers;    // helper names in source order
    std::vector<ContextField> fields;    // named fields in declaration order
    // Where the struct stands in its file: the inline modules around it,
    // outermost first, and which of the structs of that name in those modules
    // it is (0 for the first), so that same-named structs stay apart.
    std::vector<std::string> modules{};
    std::size_t ordinal = 0;
    // The source file as the load read it; none when it could have changed
    // unseen (while it was read, or within the clock tick of the read).
    std::optional<FileStamp> stamp{};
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
