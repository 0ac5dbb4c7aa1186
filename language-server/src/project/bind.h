// Binding the structs of a parsed file to their templates; internal to the
// project model.
#pragma once

#include "contexts.h"
#include "rust_source.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::project {

// Short text form of a Rust type: paths without generic arguments, references
// without lifetime and `mut`, arrays without length, "<unresolved>" otherwise.
std::string render_type(const RustType& type);

// The string literals of an array's elements, in order; other elements skipped.
std::vector<std::string> collect_helper_names(const std::vector<RustExpr>& elements);

// Where a struct item stands in its file: the inline modules around it,
// outermost first, its name, and how many structs of that name came before it
// in modules of the same names.
struct StructPlace {
    std::span<const std::string_view> modules;
    std::string_view name;
    std::size_t ordinal = 0;
};

// Calls `visit` with each struct item among `items` and inside inline modules,
// in source order, modules entered where they stand; stops once `visit`
// returns true.
void for_each_struct_item(const RustFile& file, const std::vector<RustItem>& items,
                          const std::function<bool(const RustItem&, const StructPlace&)>& visit);

// The contexts of the bound structs among `items` and inside inline modules,
// with where each field's name stands in `text`, the file's text as read.
void collect_file_contexts(const RustFile& file, const std::vector<RustItem>& items,
                           std::string_view text, const std::filesystem::path& source,
                           const std::filesystem::path& base, std::vector<TemplateContext>& out);

} // namespace corvex::project
