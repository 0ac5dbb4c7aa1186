// Where a bound struct declares a field: the load's record while the source
// file is as the load read it, else the file read and parsed again as a load
// reads and parses it.
#include "declaration.h"

#include "bind.h"
#include "project.h"
#include "read.h"
#include "rust_source.h"

#include "positions.h"

#include <algorithm>

namespace corvex::project {

std::vector<SourceRange> source_ranges(std::string_view text, std::span<const ByteSpan> spans) {
    std::vector<Span> converted;
    converted.reserve(spans.size());
    for (const auto& [start, end] : spans) {
        converted.push_back(Span{start, end});
    }
    std::vector<SourceRange> out;
    out.reserve(spans.size());
    for (const lsp::Range& range : lsp::spans_to_ranges(text, converted)) {
        out.push_back(SourceRange{{range.start.line, range.start.character},
                                  {range.end.line, range.end.character}});
    }
    return out;
}

std::optional<SourceRange> find_field_declaration(const TemplateContext& context,
                                                  const ContextField& field) {
    if (context.stamp && file_stamp(field.source.native()) == context.stamp) {
        return field.declared;
    }
    ReadBuffer buffer;
    const auto read = read_file(field.source.native(), buffer);
    if (!read || !*read) {
        return std::nullopt;
    }
    const std::string_view text = **read;
    // The parser blanks a byte-order mark or a "#!" line in its own copy; offsets stay the same.
    std::optional<RustFile> file = RustParser().parse(std::string(text));
    if (!file) {
        return std::nullopt;
    }
    // The bound struct: the same modules, name and ordinal as when it was loaded.
    std::optional<ByteSpan> name;
    for_each_struct_item(*file, file->items(), [&](const RustItem& item, const StructPlace& place) {
        if (place.name != context.name || place.ordinal != context.ordinal ||
            !std::ranges::equal(place.modules, context.modules)) {
            return false;
        }
        for (const RustField& declared : file->struct_of(item).fields) {
            if (declared.name == field.name) {
                name = ByteSpan{declared.name_start, declared.name_start + declared.name.size()};
                break;
            }
        }
        return true;
    });
    if (!name) {
        return std::nullopt;
    }
    return source_ranges(text, std::span(&*name, 1)).front();
}

} // namespace corvex::project
