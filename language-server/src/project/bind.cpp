// Binding: which structs of a parsed file are bound to a template, and the
// records made of them (fields with their rendered types, helper names).
#include "bind.h"

#include "declaration.h"
#include "index.h"

#include <string>
#include <unordered_map>
#include <variant>

namespace corvex::project {
namespace fs = std::filesystem;

namespace {

// Written by render_type for any type form it does not spell out.
constexpr std::string_view UNRESOLVED = "<unresolved>";

// A ContextField for one named field declared in `source`.
ContextField make_context_field(const fs::path& source, const RustField& field) {
    // The name becomes an owned string, and the type is rendered once here.
    return ContextField{std::string(field.name), render_type(field.type), source};
}

// ContextFields for a struct's named fields, in declaration order.
std::vector<ContextField> collect_context_fields(const std::vector<RustField>& fields,
                                                 const fs::path& source) {
    std::vector<ContextField> out;
    // Every field yields exactly one record, so one reservation is enough.
    out.reserve(fields.size());
    for (const RustField& field : fields) {
        out.push_back(make_context_field(source, field));
    }
    return out;
}

// Appends a context for a struct when it derives WithCorvex and names its
// template; whether it did.
bool bind_struct(std::vector<TemplateContext>& out, const RustStruct& strukt,
                 const fs::path& source, const fs::path& base) {
    // Once derives is true, later derive attributes are skipped. A derive attribute whose paths do
    // not parse is passed over.
    bool derives = false;
    for (const RustAttribute& attribute : strukt.attributes) {
        if (derives || !attribute.is_named("derive")) {
            continue;
        }
        if (const auto paths = attribute.parse_paths()) {
            for (const RustPath& path : *paths) {
                derives = derives || path.ends_with_ident("WithCorvex");
            }
        }
    }
    if (!derives) {
        return false;
    }

    // Only the first `template` attribute counts, usable or not.
    const RustAttribute* attribute = nullptr;
    for (const RustAttribute& candidate : strukt.attributes) {
        if (candidate.is_named("template")) {
            attribute = &candidate;
            break;
        }
    }
    if (!attribute) {
        return false;
    }
    // If the first template attribute's metas do not parse, nothing is bound, even when a later
    // template attribute would parse.
    const auto metas = attribute->parse_metas();
    if (!metas) {
        return false;
    }
    // Returns the first name = value entry that has this name and a value of the wanted kind. An
    // entry of another kind is passed over, not treated as an error: with path = 1 followed by
    // path = "a.html", the second one is used.
    const auto entry = [&](std::string_view name, RustExpr::Kind kind) -> const RustExpr* {
        for (const RustMeta& meta : *metas) {
            if (meta.kind == RustMeta::Kind::NameValue && meta.path.is_ident(name) &&
                meta.value.kind == kind) {
                return &meta.value;
            }
        }
        return nullptr;
    };
    const RustExpr* path = entry("path", RustExpr::Kind::StringLiteral);
    if (!path) {
        return false;
    }

    TemplateContext context;
    context.name = std::string(strukt.name);
    // The literal is joined to base, so base /ws/crate with path "t/a.html" names
    // /ws/crate/t/a.html. That path is canonicalised when canonical_or_same can do so.
    context.template_path = canonical_or_same(base / path->value);
    if (const RustExpr* helpers = entry("helpers", RustExpr::Kind::Array)) {
        context.helpers = collect_helper_names(helpers->elements);
    }
    // Structs whose fields are not Named keep an empty field list.
    if (strukt.fields_kind == RustFieldsKind::Named) {
        context.fields = collect_context_fields(strukt.fields, source);
    }
    out.push_back(std::move(context));
    return true;
}

} // namespace

std::string render_type(const RustType& type) {
    // An explicit stack instead of recursion: types nest as deep as the input.
    std::string out;
    // The stack holds types still to render and literal text still to append. Items are pushed in
    // reverse of their output order because the last one pushed is emitted first.
    std::vector<std::variant<RustType, std::string_view>> work{type};
    while (!work.empty()) {
        auto item = std::move(work.back());
        work.pop_back();
        if (const auto* text = std::get_if<std::string_view>(&item)) {
            out += *text;
            continue;
        }
        const RustType& t = std::get<RustType>(item);
        switch (t.form()) {
        case RustTypeForm::Array:
            out += '[';
            // The closing text is pushed before the inner type, so it is emitted after that type.
            // An array of u8 therefore renders as "[u8; _]" whatever its length.
            work.emplace_back(std::string_view("; _]"));
            work.emplace_back(t.inner());
            break;
        case RustTypeForm::Slice:
            out += '[';
            work.emplace_back(std::string_view("]"));
            work.emplace_back(t.inner());
            break;
        case RustTypeForm::Reference:
            // Only '&' is written before the inner type.
            out += '&';
            work.emplace_back(t.inner());
            break;
        case RustTypeForm::Tuple: {
            out += '(';
            work.emplace_back(std::string_view(")"));
            const std::vector<RustType> elements = t.elements();
            // Elements are pushed from last to first with ", " between them. For (A, B), the pops
            // give A, ", ", B, ")", which renders "(A, B)". An empty tuple gives "()".
            for (std::size_t k = elements.size(); k-- > 0;) {
                work.emplace_back(elements[k]);
                if (k > 0) {
                    work.emplace_back(std::string_view(", "));
                }
            }
            break;
        }
        case RustTypeForm::Path: {
            bool first = true;
            // Segments are joined with "::" and nothing else is written.
            for (const std::string_view segment : t.segments()) {
                if (!first) {
                    out += "::";
                }
                out += segment;
                first = false;
            }
            break;
        }
        case RustTypeForm::Other:
            out += UNRESOLVED;
            break;
        }
    }
    return out;
}

std::vector<std::string> collect_helper_names(const std::vector<RustExpr>& elements) {
    std::vector<std::string> names;
    // Elements that are not string literals are skipped, not treated as errors.
    for (const RustExpr& element : elements) {
        if (element.kind == RustExpr::Kind::StringLiteral) {
            names.push_back(element.value);
        }
    }
    return names;
}

void for_each_struct_item(const RustFile& file, const std::vector<RustItem>& items,
                          const std::function<bool(const RustItem&, const StructPlace&)>& visit) {
    // Inline modules are entered where they stand, with an explicit stack.
    struct Level {
        // owned holds a module's items that module_items returned. borrowed points at the caller's
        // top-level list, so that list is not copied.
        std::vector<RustItem> owned;
        const std::vector<RustItem>* borrowed;
        std::size_t next;
        const std::vector<RustItem>& list() const { return borrowed ? *borrowed : owned; }
    };
    std::vector<Level> levels;
    levels.push_back(Level{{}, &items, 0});
    std::vector<std::string_view> modules; // one per level below the first
    // Structs seen so far, keyed by their modules and name joined with "::".
    std::unordered_map<std::string, std::size_t> seen;
    std::string key;
    while (!levels.empty()) {
        // Read again on every pass, because pushing a level can move the elements of levels.
        Level& level = levels.back();
        // When a level is finished its module name is popped with it. The top level has no name,
        // so modules is empty by the time it pops.
        if (level.next == level.list().size()) {
            levels.pop_back();
            if (!modules.empty()) {
                modules.pop_back();
            }
            continue;
        }
        // next moves forward before the item is handled, so after a nested module ends, its parent
        // level resumes at the following item.
        const RustItem& item = level.list()[level.next++];
        if (item.kind == RustItem::Kind::Struct) {
            const std::string_view name = file.name_of(item);
            key.clear();
            for (const std::string_view module : modules) {
                key.append(module).append("::");
            }
            key.append(name);
            const std::size_t ordinal = seen[key]++;
            // If visit returns true, the whole walk stops, including any outer levels.
            if (visit(item, StructPlace{modules, name, ordinal})) {
                return;
            }
        } else if (item.kind == RustItem::Kind::Module) {
            // A module for which module_items gives nothing is not entered.
            if (auto inner = file.module_items(item)) {
                modules.push_back(file.name_of(item));
                levels.push_back(Level{std::move(*inner), nullptr, 0}); // `level` is stale now
            }
        }
    }
}

void collect_file_contexts(const RustFile& file, const std::vector<RustItem>& items,
                           std::string_view text, const fs::path& source, const fs::path& base,
                           std::vector<TemplateContext>& out) {
    // Contexts added by this call start at first. Entries already in out are left alone.
    const std::size_t first = out.size();
    std::vector<ByteSpan> names; // the bound fields' names, in the order of `out`
    for_each_struct_item(file, items, [&](const RustItem& item, const StructPlace& place) {
        // The visitor always returns false, so every struct in the file and in its inline modules
        // is visited.
        const RustStruct strukt = file.struct_of(item);
        if (!bind_struct(out, strukt, source, base)) {
            return false;
        }
        TemplateContext& context = out.back();
        context.modules.assign(place.modules.begin(), place.modules.end());
        context.ordinal = place.ordinal;
        // context.fields was built from strukt.fields in the same order and count, so index k
        // pairs each record with the span of its declared name.
        for (std::size_t k = 0; k < context.fields.size(); ++k) {
            const RustField& field = strukt.fields[k];
            names.emplace_back(field.name_start, field.name_start + field.name.size());
        }
        return false;
    });
    // One pass over the text for every field of the file.
    const std::vector<SourceRange> ranges = source_ranges(text, names);
    // The ranges come back in the order of names, which follows out from first onward, field by
    // field. One running index therefore assigns each range to its field.
    std::size_t next = 0;
    for (std::size_t c = first; c < out.size(); ++c) {
        for (ContextField& field : out[c].fields) {
            field.declared = ranges[next++];
        }
    }
}

} // namespace corvex::project
