// The Rust scan of one file: parse, walk every item and inline module, read
// each struct's attributes, fields and types as the project scan does, and
// collect the bound contexts. Every name read is text of the file, and struct
// and field names are identifiers.
#include "fuzz_support.h"

#include "bind.h"
#include "rust_source.h"

#include <cctype>
#include <filesystem>
#include <vector>

namespace {

using corvex::fuzz::check;
using namespace corvex::project;

// Keeps the fuzz input so every check can confirm that a name handed back by the parser occurs in
// it. Each method aborts through `check` on the first rule that fails.
struct Scan {
    std::string_view text;

    // A name passes when it is non-empty and occurs anywhere in the input as a substring. Only
    // presence is tested, not position.
    void name(std::string_view word) const {
        check(!word.empty(), "empty name");
        check(text.find(word) != std::string_view::npos, "a name that is not text of the file");
    }

    // A Rust identifier, raw ones included: no ASCII besides letters, digits and "_".
    void identifier(std::string_view word) const {
        name(word);
        // A raw identifier such as `r#type` loses its two-character prefix before the character
        // test, because '#' would otherwise fail it.
        if (word.starts_with("r#")) {
            word.remove_prefix(2);
        }
        for (const char c : word) {
            const auto byte = static_cast<unsigned char>(c);
            // Bytes at 0x80 or above pass without decoding, so UTF-8 letters are accepted and only
            // ASCII punctuation or space fails. For example, "a-b" fails at '-' and "café" passes.
            check(byte >= 0x80 || std::isalnum(byte) != 0 || c == '_',
                  "a struct or field name that is not an identifier");
        }
    }

    void path(const RustPath& path) const {
        for (std::string_view segment : path.segments) {
            name(segment);
        }
    }

    // Types nest as deeply as the file does: walked with a stack, to a bound.
    void type(const RustType& root) const {
        // Nested types go on an explicit stack instead of recursion, so a chain like `&&&&…T`
        // cannot exhaust the call stack. The 10000-visit cap bounds the time, and anything still
        // on the stack at the cap goes unchecked.
        std::vector<RustType> stack{root};
        for (std::size_t visited = 0; !stack.empty() && visited < 10000; ++visited) {
            // The element is copied before `pop_back`, since a reference to it would dangle once
            // it is removed.
            const RustType current = stack.back();
            stack.pop_back();
            check(!render_type(current).empty(), "empty rendered type");
            switch (current.form()) {
            case RustTypeForm::Array:
            case RustTypeForm::Reference:
            case RustTypeForm::Slice:
                stack.push_back(current.inner());
                break;
            case RustTypeForm::Tuple:
                for (const RustType& element : current.elements()) {
                    stack.push_back(element);
                }
                break;
            // Only path types carry names of their own; the other forms contribute names only
            // through their nested types.
            case RustTypeForm::Path:
                for (std::string_view segment : current.segments()) {
                    name(segment);
                }
                break;
            case RustTypeForm::Other:
                break;
            }
        }
    }

    void strukt(const RustStruct& value) const {
        identifier(value.name);
        for (const RustAttribute& attribute : value.attributes) {
            // Each attribute is read both as a list of paths and as a list of metas. A reading
            // that does not apply gives nothing and is skipped.
            if (const auto paths = attribute.parse_paths()) {
                for (const RustPath& path : *paths) {
                    this->path(path);
                }
            }
            if (const auto metas = attribute.parse_metas()) {
                for (const RustMeta& meta : *metas) {
                    path(meta.path);
                    // Any meta other than name = value must carry no value expression, which shows
                    // up as the `Other` kind.
                    if (meta.kind != RustMeta::Kind::NameValue) {
                        check(meta.value.kind == RustExpr::Kind::Other, "value of a bare meta");
                    }
                    if (meta.value.kind == RustExpr::Kind::Array) {
                        // Array values go through the same helper-name collection the project scan
                        // uses; any result is unused, so only an abort inside it matters here.
                        collect_helper_names(meta.value.elements);
                    }
                }
            }
        }
        // Tuple and unit structs must report an empty field list.
        if (value.fields_kind != RustFieldsKind::Named) {
            check(value.fields.empty(), "fields of a struct without named fields");
        }
        for (const RustField& field : value.fields) {
            identifier(field.name);
            type(field.type);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto file = RustFile::parse(std::string(text));
    if (!file) {
        return 0;
    }
    const Scan scan{text};
    // Inline modules are walked with a stack of item lists instead of recursion. A module's items
    // are pushed and scanned on a later turn of the loop, so nesting depth costs no call stack.
    std::vector<std::vector<RustItem>> levels{file->items()};
    while (!levels.empty()) {
        std::vector<RustItem> items = std::move(levels.back());
        levels.pop_back();
        for (const RustItem& item : items) {
            if (item.kind == RustItem::Kind::Struct) {
                scan.strukt(file->struct_of(item));
            } else if (item.kind == RustItem::Kind::Module) {
                // A module whose items are not available gives no list and is skipped.
                if (auto inner = file->module_items(item)) {
                    levels.push_back(std::move(*inner));
                }
            }
        }
    }

    // The project scan itself, under a base folder that does not exist.
    ProjectIndex index;
    // The paths passed to the scan are only formed under this base. The file's contents come from
    // `text`, so the folder never has to exist.
    const std::filesystem::path base = "/nonexistent-corvex-fuzz";
    std::vector<TemplateContext> found;
    collect_file_contexts(*file, file->items(), text, base / "src/lib.rs", base, found);
    for (TemplateContext& context : found) {
        index.add(std::move(context));
    }
    // Every context the index returns for a template under the base must carry a name that is text
    // of the file.
    for (const TemplateContext& context : index.find(base / "page.html")) {
        scan.name(context.name);
    }
    return 0;
}
