// Where a bound struct declares a field, read from its source file as it is
// now: the same reader and the same Rust parser as a load.
#include "project_internal.h"

#include <utility>

namespace corvex::project {

std::optional<FieldDeclaration> find_field_declaration(const std::filesystem::path& source,
                                                       std::string_view struct_name,
                                                       std::string_view field_name) {
    ReadBuffer buffer;
    const auto read = read_file(source.native(), buffer);
    if (!read || !*read) {
        return std::nullopt;
    }
    FieldDeclaration declaration{std::string(**read), 0, 0};
    // The parser blanks a byte-order mark or a "#!" line in its own copy; offsets stay the same.
    std::optional<RustFile> file = RustParser().parse(declaration.text);
    if (!file) {
        return std::nullopt;
    }
    // Structs in load order; the first of that name that declares the field.
    bool found = false;
    for_each_struct_item(*file, file->items(), [&](const RustItem& item) {
        const RustStruct strukt = file->struct_of(item);
        if (strukt.name != struct_name) {
            return false;
        }
        for (const RustField& field : strukt.fields) {
            if (field.name == field_name) {
                declaration.start = field.name_start;
                declaration.end = field.name_start + field.name.size();
                found = true;
                return true;
            }
        }
        return false;
    });
    if (found) {
        return declaration;
    }
    return std::nullopt;
}

} // namespace corvex::project
