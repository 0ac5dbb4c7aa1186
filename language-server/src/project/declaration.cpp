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
    // Items in load order, inline modules entered where they stand, with an explicit stack.
    std::vector<std::vector<RustItem>> levels{file->items()};
    std::vector<std::size_t> next{0};
    while (!levels.empty()) {
        if (next.back() == levels.back().size()) {
            levels.pop_back();
            next.pop_back();
            continue;
        }
        const RustItem item = levels.back()[next.back()++];
        if (item.kind == RustItem::Kind::Module) {
            if (auto inner = file->module_items(item)) {
                levels.push_back(std::move(*inner));
                next.push_back(0);
            }
            continue;
        }
        if (item.kind != RustItem::Kind::Struct) {
            continue;
        }
        const RustStruct strukt = file->struct_of(item);
        if (strukt.name != struct_name) {
            continue;
        }
        for (const RustField& field : strukt.fields) {
            if (field.name == field_name) {
                declaration.start = field.name_start;
                declaration.end = field.name_start + field.name.size();
                return declaration;
            }
        }
    }
    return std::nullopt;
}

} // namespace corvex::project
