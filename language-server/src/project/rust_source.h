// Rust source reader on top of tree-sitter: parses a whole file and hands out
// the items, structs, attributes, fields and types that the project scan needs.
// Every view (node, text) borrows from its RustFile and lives no longer.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::project {

// Type forms that render differently; everything else is Other.
enum class RustTypeForm { Array, Path, Reference, Slice, Tuple, Other };

// One type of a parsed file.
class RustType {
public:
    RustType(TSNode node, std::string_view source) : node_(node), source_(source) {}
    // Which form the type has.
    RustTypeForm form() const;
    // Element type of an array or slice, referenced type of a reference.
    RustType inner() const;
    // Element types of a tuple, in order.
    std::vector<RustType> elements() const;
    // Identifiers of a path's segments in order: no leading "::", no
    // qualified-self type, no generic arguments.
    std::vector<std::string_view> segments() const;

private:
    TSNode node_;
    std::string_view source_;
};

// One named field of a struct.
struct RustField {
    std::string_view name; // as written, a raw identifier with "r#"
    RustType type;
    std::uint64_t name_start = 0; // byte offset of the name in the file
};

// The value of a name-value item or an array element, as far as the scan
// distinguishes them. Values are read by the Rust grammar: any expression.
struct RustExpr {
    enum class Kind { StringLiteral, Array, Other };
    Kind kind = Kind::Other;
    std::string value;              // StringLiteral: escapes resolved, raw strings as written
    std::vector<RustExpr> elements; // Array: its elements (their own elements stay empty)
};

// A path inside attribute arguments.
struct RustPath {
    bool leading_colons = false;
    std::vector<std::string_view> segments; // identifiers as written

    // True when the path is exactly the plain identifier `word`.
    bool is_ident(std::string_view word) const;
    // True when the last segment is the plain identifier `word`.
    bool ends_with_ident(std::string_view word) const;
};

// One item of a comma-separated meta list: `path`, `path(...)` or `path = expr`.
struct RustMeta {
    enum class Kind { Path, List, NameValue };
    Kind kind = Kind::Path;
    RustPath path;
    RustExpr value; // NameValue only
};

// One outer attribute `#[...]`.
class RustAttribute {
public:
    RustAttribute(TSNode attribute, std::string_view source) : node_(attribute), source_(source) {}
    // True when the attribute's path is exactly the plain identifier `word`.
    bool is_named(std::string_view word) const;
    // Parenthesised arguments as a comma-separated list of paths; nullopt when
    // there are none or they do not parse.
    std::optional<std::vector<RustPath>> parse_paths() const;
    // Parenthesised arguments as a comma-separated list of meta items; nullopt
    // when there are none or they do not parse.
    std::optional<std::vector<RustMeta>> parse_metas() const;

private:
    TSNode node_; // the `attribute` node inside `#[...]`
    std::string_view source_;
};

// What a struct declares after its name.
enum class RustFieldsKind { Named, Unnamed, Unit };

// A struct item with its outer attributes in source order.
struct RustStruct {
    std::string_view name;
    std::vector<RustAttribute> attributes;
    RustFieldsKind fields_kind = RustFieldsKind::Unit;
    std::vector<RustField> fields; // Named only
};

// One item of a file or inline module.
struct RustItem {
    enum class Kind { Module, Struct, Other };
    Kind kind = Kind::Other;
    TSNode node;
    std::vector<TSNode> attributes; // preceding `#[...]` items
};

// A parsed Rust source file without syntax errors.
class RustFile {
public:
    // Parses the whole text; nullopt when the tree holds an ERROR or MISSING
    // node. A leading byte-order mark and a first "#!" line that is not an
    // inner attribute are skipped.
    static std::optional<RustFile> parse(std::string text);
    // Top-level items in source order.
    std::vector<RustItem> items() const;
    // Items of an inline module; nullopt for `mod name;`.
    std::optional<std::vector<RustItem>> module_items(const RustItem& module) const;
    // The struct that a Struct item declares.
    RustStruct struct_of(const RustItem& item) const;
    // The name of a Module or Struct item, as written.
    std::string_view name_of(const RustItem& item) const;

private:
    friend class RustParser;
    struct TreeDeleter {
        void operator()(TSTree* tree) const { ts_tree_delete(tree); }
    };
    RustFile(std::unique_ptr<std::string> text, std::unique_ptr<TSTree, TreeDeleter> tree)
        : text_(std::move(text)), tree_(std::move(tree)) {}

    std::unique_ptr<std::string> text_; // stable address: nodes point into it
    std::unique_ptr<TSTree, TreeDeleter> tree_;
};

// A parser kept from file to file, which saves setting one up for each file.
// Not shared between threads: one per thread.
class RustParser {
public:
    RustParser();
    // As RustFile::parse.
    std::optional<RustFile> parse(std::string text);

private:
    struct Deleter {
        void operator()(TSParser* parser) const;
    };
    std::unique_ptr<TSParser, Deleter> parser_;
};

// Value of a Rust string literal token ("..." with escapes resolved, r"..."
// as written); nullopt for byte or C strings and invalid escapes.
std::optional<std::string> rust_string_value(std::string_view literal);

} // namespace corvex::project
