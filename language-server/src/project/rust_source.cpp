/*
 * Reads Rust source through the tree-sitter Rust grammar and exposes a narrow view of it: the
 * items of a file or of an inline module, their attributes, and a struct's name, fields and field
 * types. RustParser::parse first applies the file-start rules in place, keeping byte offsets, then
 * parses and refuses any tree that holds an error. The RustFile it returns owns both the text and
 * the tree, so the nodes and string views handed out by RustItem, RustType and RustAttribute stay
 * valid only while that RustFile lives. Attribute arguments are read token by token from their
 * token tree: as a list of paths, or as meta items whose name-value values are parsed again by the
 * grammar inside a synthetic call. rust_string_value decodes the value of a string literal,
 * escapes included.
 */
#include "rust_source.h"

#include "corvex/util/hex.h"
#include "corvex/util/utf8.h"
#include "parse_allocator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <utility>

// Provided by the linked tree-sitter Rust grammar; both parsers below are set to this language.
extern "C" const TSLanguage* tree_sitter_rust();

namespace corvex::project {
namespace {

// Node offsets are byte offsets into the text that was parsed, so `source` must be that same text;
// a null node gives an empty view.
std::string_view node_text(TSNode node, std::string_view source) {
    if (ts_node_is_null(node)) {
        return {};
    }
    const std::uint32_t start = ts_node_start_byte(node);
    const std::uint32_t end = ts_node_end_byte(node);
    return source.substr(start, end - start);
}

bool is_kind(TSNode node, const char* kind) {
    return std::strcmp(ts_node_type(node), kind) == 0;
}

// A null node passes through unchanged, so lookups can be chained, as in
// field(first_named_child(x), "arguments"), without a check after each step.
TSNode field(TSNode node, std::string_view name) {
    if (ts_node_is_null(node)) {
        return node;
    }
    return ts_node_child_by_field_name(node, name.data(), static_cast<std::uint32_t>(name.size()));
}

bool is_comment(TSNode node) {
    return is_kind(node, "line_comment") || is_kind(node, "block_comment");
}

// The direct children of a node, in order, through a cursor. Comments may
// stand between any two tokens, so they are left out here, and every count or
// position of children below goes through this function.
std::vector<TSNode> children(TSNode node) {
    std::vector<TSNode> out;
    // A cursor walks the siblings in one pass; it holds its own allocation and must be deleted
    // before returning.
    TSTreeCursor cursor = ts_tree_cursor_new(node);
    if (ts_tree_cursor_goto_first_child(&cursor)) {
        do {
            const TSNode child = ts_tree_cursor_current_node(&cursor);
            if (!is_comment(child)) {
                out.push_back(child);
            }
        } while (ts_tree_cursor_goto_next_sibling(&cursor));
    }
    ts_tree_cursor_delete(&cursor);
    return out;
}

// Unnamed children are the grammar's literal tokens, such as punctuation and keywords.
std::vector<TSNode> named_children(TSNode node) {
    std::vector<TSNode> out = children(node);
    std::erase_if(out, [](TSNode child) { return !ts_node_is_named(child); });
    return out;
}

// The first named child that is not a comment; a null node when none.
TSNode first_named_child(TSNode node) {
    if (ts_node_is_null(node)) {
        return node;
    }
    for (const TSNode child : children(node)) {
        if (ts_node_is_named(child)) {
            return child;
        }
    }
    return TSNode{};
}

// Rust's pattern white space, ASCII and the few multi-byte ones; returns the
// byte length of the white-space character at `pos`, or 0.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
    // The caller guarantees pos < text.size(); skip_trivia tests that before each call.
    const char c = text[pos];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
        return 1;
    }
    static constexpr std::array<std::string_view, 5> WIDE = {
        "\xC2\x85", "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    // substr clips at the end of the text, so a sequence cut off by the end never matches.
    for (std::string_view w : WIDE) {
        if (text.substr(pos, w.size()) == w) {
            return w.size();
        }
    }
    return 0;
}

// The position after white space and comments from `pos`; doc comments are
// tokens of their own and stop the skip unless `skip_doc` is set.
std::size_t skip_trivia(std::string_view text, std::size_t pos, bool skip_doc) {
    while (pos < text.size()) {
        if (const std::size_t w = white_space_at(text, pos)) {
            pos += w;
            continue;
        }
        const std::string_view rest = text.substr(pos);
        // Four or more slashes make a plain comment, so "////" is skipped even when doc comments
        // stop the skip.
        const bool line_doc =
            (rest.starts_with("///") && !rest.starts_with("////")) || rest.starts_with("//!");
        const bool block_doc =
            (rest.starts_with("/**") && !rest.starts_with("/***") && !rest.starts_with("/**/")) ||
            rest.starts_with("/*!");
        if (rest.starts_with("//") && (skip_doc || !line_doc)) {
            const std::size_t end = text.find('\n', pos);
            // The skip stops at the line break itself; the next pass takes it as white space.
            pos = end == std::string_view::npos ? text.size() : end;
            continue;
        }
        if (rest.starts_with("/*") && (skip_doc || !block_doc)) {
            std::size_t depth = 0;
            while (pos < text.size()) {
                if (text.compare(pos, 2, "/*") == 0) {
                    ++depth;
                    pos += 2;
                } else if (text.compare(pos, 2, "*/") == 0) {
                    pos += 2;
                    if (--depth == 0) {
                        break;
                    }
                } else {
                    ++pos;
                }
            }
            continue;
        }
        break;
    }
    return pos;
}

// For "#!" at `start`: where the "[" of an inner attribute stands, when "["
// follows after white space and plain comments; nullopt otherwise.
std::optional<std::size_t> inner_attribute_bracket(std::string_view text, std::size_t start) {
    // Doc comments are not skipped here, so one between "#!" and "[" means that the "#!" is not an
    // inner attribute.
    const std::size_t pos = skip_trivia(text, start + 2, false);
    if (pos < text.size() && text[pos] == '[') {
        return pos;
    }
    return std::nullopt;
}

// Applies the file-start rules in place, keeping byte offsets; false when the
// text cannot be valid Rust. A byte-order mark is blanked; a first line that
// begins with "#!" (after the mark) and is not an inner attribute is blanked; an inner
// attribute written "#!", gap, "[" is closed up to "#![", because the grammar
// would take it for a shebang line. A later "#!" that is no inner attribute
// would be taken for one too, and is refused.
bool prepare_file_start(std::string& s) {
    std::size_t start = 0;
    if (s.starts_with("\xEF\xBB\xBF")) {
        // Three spaces in place of the three mark bytes keep every later byte at its offset, so
        // positions in the tree match the caller's text.
        s.replace(0, 3, 3, ' ');
        start = 3;
    }
    if (s.compare(start, 2, "#!") == 0 && !inner_attribute_bracket(s, start)) {
        // With no line break the whole rest of the text is blanked; the line break itself is kept.
        const std::size_t end = std::min(s.find('\n'), s.size());
        std::fill(s.begin() + static_cast<std::ptrdiff_t>(start),
                  s.begin() + static_cast<std::ptrdiff_t>(end), ' ');
    }
    // Doc comments are skipped too, so this finds the first real token of the file.
    const std::size_t first = skip_trivia(s, 0, true);
    if (s.compare(first, 2, "#!") != 0) {
        return true;
    }
    const auto bracket = inner_attribute_bracket(s, first);
    if (!bracket) {
        return false;
    }
    // Example: "#! [x]" gives first 0 and bracket 3; bytes 0 to 2 become spaces and bytes 1 and 2
    // take "#!", giving " #![x]". The bracket stands at least two bytes past `first`, so both
    // writes land inside the blanked gap.
    std::fill(s.begin() + static_cast<std::ptrdiff_t>(first),
              s.begin() + static_cast<std::ptrdiff_t>(*bracket), ' ');
    s[*bracket - 2] = '#';
    s[*bracket - 1] = '!';
    return true;
}

// One token of attribute arguments; a group is a whole nested token tree.
struct Token {
    enum class Kind { Ident, Keyword, Punct, Group, Other };
    Kind kind = Kind::Other;
    std::string_view text;
    TSNode node;
};

// The tokens inside a token tree, delimiters and comments left out.
std::vector<Token> group_tokens(TSNode group, std::string_view source) {
    std::vector<Token> out;
    std::vector<TSNode> all = children(group);
    // A token tree always has its two delimiters; with fewer children nothing stands inside.
    if (all.size() < 2) {
        return out;
    }
    // The first and last children are the delimiters and are left out.
    for (std::size_t k = 1; k + 1 < all.size(); ++k) {
        const TSNode child = all[k];
        Token token{Token::Kind::Other, node_text(child, source), child};
        const std::string_view kind = ts_node_type(child);
        // An unnamed leaf that begins with a letter is a keyword such as "as" or "fn"; any other
        // is punctuation such as "::", "=" or ",".
        if (!ts_node_is_named(child)) {
            const bool word = !token.text.empty() &&
                              (std::isalpha(static_cast<unsigned char>(token.text.front())) != 0);
            token.kind = word ? Token::Kind::Keyword : Token::Kind::Punct;
        } else if (kind == "token_tree") {
            token.kind = Token::Kind::Group;
        } else if (kind == "identifier" || kind == "primitive_type" || kind == "self" ||
                   kind == "super" || kind == "crate") {
            token.kind = Token::Kind::Ident;
        } else if (kind == "mutable_specifier") {
            token.kind = Token::Kind::Keyword;
        }
        out.push_back(token);
    }
    return out;
}

bool is_punct(const Token& token, std::string_view text) {
    return token.kind == Token::Kind::Punct && token.text == text;
}

// `::`? word (`::` word)* from tokens[pos]; meta paths accept keywords as
// words. Advances `pos` past the path; false when none starts there.
bool parse_path(const std::vector<Token>& tokens, std::size_t& pos, std::size_t end, bool any_word,
                RustPath& path) {
    const auto word = [&](std::size_t k) {
        return k < end && (tokens[k].kind == Token::Kind::Ident ||
                           (any_word && tokens[k].kind == Token::Kind::Keyword));
    };
    // Example: for "a :: b = 1" the path takes segments "a" and "b" and leaves `pos` on "=".
    path.leading_colons = pos < end && is_punct(tokens[pos], "::");
    if (path.leading_colons) {
        ++pos;
    }
    if (!word(pos)) {
        return false;
    }
    path.segments.push_back(tokens[pos++].text);
    // A "::" is taken only when a word follows it, so a trailing "::" stays at `pos` for the
    // caller to refuse.
    while (pos < end && is_punct(tokens[pos], "::") && word(pos + 1)) {
        path.segments.push_back(tokens[pos + 1].text);
        pos += 2;
    }
    return true;
}

// The token ranges between top-level commas, a trailing comma allowed;
// nullopt when a range is empty.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>>
comma_separated(const std::vector<Token>& tokens) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::size_t begin = 0;
    // `k` runs one past the last token so that the final range is closed too.
    for (std::size_t k = 0; k <= tokens.size(); ++k) {
        if (k < tokens.size() && !is_punct(tokens[k], ",")) {
            continue;
        }
        // Example: "a, b," gives [0,1) and [2,3), and at k = 4 the empty range after the trailing
        // comma ends the loop; ", a" and "a,,b" give nullopt, and no tokens give an empty list.
        if (k == begin) {
            if (k == tokens.size() && (k == 0 || !out.empty())) {
                break; // no arguments, or a trailing comma
            }
            return std::nullopt;
        }
        out.emplace_back(begin, k);
        begin = k + 1;
    }
    return out;
}

// What the scan distinguishes of one expression node of a parsed value.
// nullopt for a string literal with an invalid escape, which Rust refuses.
std::optional<RustExpr> expr_of(TSNode node, std::string_view source, bool with_elements) {
    RustExpr out;
    const std::string_view text = node_text(node, source);
    if (is_kind(node, "string_literal") || is_kind(node, "raw_string_literal")) {
        // Byte and C string literals share these node kinds but begin with "b" or "c"; only plain
        // and raw strings are decoded.
        if (text.starts_with('"') || text.starts_with('r')) {
            std::optional<std::string> value = rust_string_value(text);
            if (!value) {
                return std::nullopt;
            }
            out.kind = RustExpr::Kind::StringLiteral;
            out.value = std::move(*value);
        }
        // A byte or C string keeps the default kind and no value.
        return out; // byte and C strings are of another kind
    }
    // An array with a `length` field is the repeat form `[x; n]`, which is not taken for an array
    // here.
    if (is_kind(node, "array_expression") && ts_node_is_null(field(node, "length"))) {
        out.kind = RustExpr::Kind::Array;
        // Elements are read one level deep only: an element that is itself an array records its
        // kind but not its own elements.
        if (!with_elements) {
            return out;
        }
        for (const TSNode element : named_children(node)) {
            auto value = expr_of(element, source, false);
            if (!value) {
                return std::nullopt;
            }
            out.elements.push_back(std::move(*value));
        }
    }
    return out;
}

// Parses the values of name-value items with the Rust grammar: each value's
// text goes in parentheses into the arguments of a call, which isolates the
// values from each other and accepts exactly the Rust expressions.
std::optional<std::vector<RustExpr>> parse_values(const std::vector<std::string_view>& values) {
    // No values means nothing to parse and no parser to create.
    if (values.empty()) {
        return std::vector<RustExpr>{};
    }
    // Example: the values `"a"` and `[1, 2]` give `fn _f(){_f(("a"),([1, 2]),);}`. Each value's
    // parentheses keep a top-level comma inside it, as in a closure `|a, b| a`, from splitting it
    // into two arguments.
    std::string text = "fn _f(){_f(";
    for (const std::string_view value : values) {
        text += '(';
        text += value;
        text += "),";
    }
    text += ");}";
    // tree-sitter takes a 32-bit length.
    if (text.size() > UINT32_MAX) {
        return std::nullopt;
    }
    // Called before the parser is created, as in RustParser's constructor.
    install_parse_allocator();
    TSParser* parser = ts_parser_new();
    if (!ts_parser_set_language(parser, tree_sitter_rust())) {
        ts_parser_delete(parser);
        return std::nullopt;
    }
    TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(),
                                          static_cast<std::uint32_t>(text.size()));
    ts_parser_delete(parser);
    if (!tree) {
        return std::nullopt;
    }
    std::optional<std::vector<RustExpr>> out;
    const TSNode root = ts_tree_root_node(tree);
    // An error anywhere in the synthetic text refuses every value at once.
    if (!ts_node_has_error(root)) {
        // source_file > function_item > block > expression_statement > call
        const TSNode function = first_named_child(root);
        const TSNode statement = first_named_child(field(function, "body"));
        const TSNode arguments = field(first_named_child(statement), "arguments");
        const std::vector<TSNode> parts = named_children(arguments);
        // A value that closes its own parentheses, such as "1), (2", yields more arguments than
        // values; the count check refuses it.
        if (parts.size() == values.size()) {
            out.emplace();
            for (const TSNode part : parts) {
                // Each part is the added parenthesised expression; its first named child is the
                // value. Offsets here are into the synthetic `text`, not the attribute's source.
                // Decoded strings are copied into the result, so nothing refers to `text` once
                // this returns.
                auto value = expr_of(first_named_child(part), text, true);
                if (!value) {
                    out.reset();
                    break;
                }
                out->push_back(std::move(*value));
            }
        }
    }
    ts_tree_delete(tree);
    return out;
}

// Each comma-separated range must be exactly one path, with keywords refused as segments; for
// example "Debug, ::a::B" gives two paths.
std::optional<std::vector<RustPath>> paths_of(const std::vector<Token>& tokens) {
    const auto ranges = comma_separated(tokens);
    if (!ranges) {
        return std::nullopt;
    }
    std::vector<RustPath> out;
    for (auto [pos, end] : *ranges) {
        RustPath path;
        if (!parse_path(tokens, pos, end, false, path) || pos != end) {
            return std::nullopt;
        }
        out.push_back(std::move(path));
    }
    return out;
}

// Meta items between top-level commas. A comma inside a value that is not
// enclosed in a group (between closure parameters, in generic arguments)
// leaves a piece that does not start like an item: `path`, `path(...)` or
// `path = ...`; such a piece continues the value before it. The grammar then
// reads each value whole.
std::optional<std::vector<RustMeta>> metas_of(const std::vector<Token>& tokens,
                                              std::string_view source) {
    const auto ranges = comma_separated(tokens);
    if (!ranges) {
        return std::nullopt;
    }
    std::vector<RustMeta> out;
    // Byte offsets into the attribute's source, so that a value keeps its commas and any comments
    // between the pieces of the value.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans; // of values, in source
    for (auto [begin, end] : *ranges) {
        RustMeta meta;
        std::size_t pos = begin;
        const bool path = parse_path(tokens, pos, end, true, meta.path);
        if (path && pos == end) {
            out.push_back(std::move(meta));
        } else if (path && pos + 1 == end && tokens[pos].kind == Token::Kind::Group) {
            meta.kind = RustMeta::Kind::List;
            out.push_back(std::move(meta));
        } else if (path && pos + 1 < end && is_punct(tokens[pos], "=")) {
            meta.kind = RustMeta::Kind::NameValue;
            out.push_back(std::move(meta));
            spans.emplace_back(ts_node_start_byte(tokens[pos + 1].node),
                               ts_node_end_byte(tokens[end - 1].node));
        } else if (!out.empty() && out.back().kind == RustMeta::Kind::NameValue) {
            spans.back().second = ts_node_end_byte(tokens[end - 1].node);
        } else {
            return std::nullopt;
        }
    }
    std::vector<std::string_view> values;
    for (const auto& [from, to] : spans) {
        values.push_back(source.substr(from, to - from));
    }
    auto parsed = parse_values(values);
    if (!parsed) {
        return std::nullopt;
    }
    // The parsed values come back in span order, which is the order of the NameValue items in
    // `out`.
    std::size_t next = 0;
    for (RustMeta& meta : out) {
        if (meta.kind == RustMeta::Kind::NameValue) {
            meta.value = std::move((*parsed)[next++]);
        }
    }
    return out;
}

// The `(...)` arguments of an attribute, or nullopt.
std::optional<TSNode> attribute_arguments(TSNode attribute, std::string_view source) {
    const TSNode args = field(attribute, "arguments");
    if (ts_node_is_null(args)) {
        return std::nullopt;
    }
    // Only parenthesised arguments count; a token tree in brackets or braces is refused.
    if (!node_text(args, source).starts_with("(")) {
        return std::nullopt;
    }
    return args;
}

std::vector<RustItem> items_of(TSNode container) {
    std::vector<RustItem> out;
    std::vector<TSNode> pending;
    // Attribute items are gathered and handed to the next item. Unnamed children, such as a module
    // body's braces, are skipped, and attributes with no item after them are dropped.
    for (const TSNode child : children(container)) {
        if (!ts_node_is_named(child)) {
            continue;
        }
        if (is_kind(child, "attribute_item")) {
            pending.push_back(child);
            continue;
        }
        RustItem item;
        item.node = child;
        item.attributes = std::move(pending);
        pending.clear();
        if (is_kind(child, "mod_item")) {
            item.kind = RustItem::Kind::Module;
        } else if (is_kind(child, "struct_item")) {
            item.kind = RustItem::Kind::Struct;
        }
        out.push_back(std::move(item));
    }
    return out;
}

} // namespace

std::optional<std::string> rust_string_value(std::string_view literal) {
    // Raw strings take no escapes: the text between the quotes is returned as it stands.
    if (literal.starts_with("r")) {
        // Counting starts just past the "r", so on exit `hashes` is the index of the opening quote
        // and `hashes - 1` the number of "#" signs.
        std::size_t hashes = 1;
        while (hashes < literal.size() && literal[hashes] == '#') {
            ++hashes;
        }
        const std::size_t open = hashes; // index of the opening quote
        const std::size_t count = hashes - 1;
        // Example: r#"a"# has size 6, open 2 and count 1; the body starts at 3 and is 6 - 2 - 2 -
        // 1 = 1 byte long, giving "a".
        if (open >= literal.size() || literal[open] != '"' || literal.size() < open + 2 + count) {
            return std::nullopt;
        }
        return std::string(literal.substr(open + 1, literal.size() - open - 2 - count));
    }
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') {
        return std::nullopt;
    }
    const std::string_view body = literal.substr(1, literal.size() - 2);
    std::string out;
    out.reserve(body.size());
    for (std::size_t k = 0; k < body.size();) {
        const char c = body[k];
        // A CRLF pair in the body is read as a single line feed.
        if (c == '\r' && k + 1 < body.size() && body[k + 1] == '\n') {
            out += '\n';
            k += 2;
            continue;
        }
        if (c != '\\') {
            out += c;
            ++k;
            continue;
        }
        // A backslash as the last byte of the body has no escape after it.
        if (k + 1 >= body.size()) {
            return std::nullopt;
        }
        const char e = body[k + 1];
        k += 2;
        switch (e) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case '\\':
            out += '\\';
            break;
        case '0':
            out += '\0';
            break;
        case '\'':
            out += '\'';
            break;
        case '"':
            out += '"';
            break;
        case '\r':
        case '\n':
            // A line continuation skips the line break and the white space after it.
            if (e == '\r' && (k >= body.size() || body[k] != '\n')) {
                return std::nullopt;
            }
            while (k < body.size() &&
                   (body[k] == ' ' || body[k] == '\t' || body[k] == '\n' || body[k] == '\r')) {
                ++k;
            }
            break;
        case 'x': {
            if (k + 2 > body.size()) {
                return std::nullopt;
            }
            const int hi = util::hex_digit_value(body[k]), lo = util::hex_digit_value(body[k + 1]);
            // Only ASCII is allowed: a high digit above 7 is refused, so "\x7F" is taken and
            // "\x80" is not.
            if (hi < 0 || lo < 0 || hi > 7) {
                return std::nullopt;
            }
            out += static_cast<char>(hi * 16 + lo);
            k += 2;
            break;
        }
        case 'u': {
            if (k >= body.size() || body[k] != '{') {
                return std::nullopt;
            }
            ++k;
            std::uint32_t code = 0;
            int digits = 0;
            while (k < body.size() && body[k] != '}') {
                const char d = body[k++];
                if (d == '_' && digits > 0) {
                    continue;
                }
                const int v = util::hex_digit_value(d);
                if (v < 0 || ++digits > 6) {
                    return std::nullopt;
                }
                code = code * 16 + static_cast<std::uint32_t>(v);
            }
            // A missing "}" or an empty "{}" is refused.
            if (k >= body.size() || digits == 0) {
                return std::nullopt;
            }
            ++k;
            // Code points past the Unicode range and UTF-16 surrogates are not characters.
            if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
                return std::nullopt;
            }
            char encoded[4];
            // Only as many bytes as encode_utf8 reports are appended.
            out.append(encoded, util::encode_utf8(code, encoded));
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

bool RustPath::is_ident(std::string_view word) const {
    // A path with "::" before it or with more segments never matches; "a::foo" is not the
    // identifier "foo".
    return !leading_colons && segments.size() == 1 && segments.front() == word;
}

bool RustPath::ends_with_ident(std::string_view word) const {
    // Only the last segment is compared: "serde::Serialize" ends with "Serialize".
    return !segments.empty() && segments.back() == word;
}

RustTypeForm RustType::form() const {
    const std::string_view kind = ts_node_type(node_);
    if (kind == "array_type") {
        // Without a length the type is a slice `[T]`; with one it is an array `[T; N]`.
        return ts_node_is_null(field(node_, "length")) ? RustTypeForm::Slice : RustTypeForm::Array;
    }
    if (kind == "reference_type") {
        return RustTypeForm::Reference;
    }
    // `()` counts as a tuple with no elements.
    if (kind == "unit_type") {
        return RustTypeForm::Tuple;
    }
    if (kind == "tuple_type") {
        // `(T)` is a parenthesised type, `(T,)` a one-element tuple.
        if (named_children(node_).size() == 1) {
            for (const TSNode child : children(node_)) {
                if (!ts_node_is_named(child) && node_text(child, source_) == ",") {
                    return RustTypeForm::Tuple;
                }
            }
            return RustTypeForm::Other;
        }
        return RustTypeForm::Tuple;
    }
    if (kind == "type_identifier") { // `_` lexes as an identifier but is the inferred type
        return node_text(node_, source_) == "_" ? RustTypeForm::Other : RustTypeForm::Path;
    }
    if (kind == "primitive_type" || kind == "scoped_type_identifier" || kind == "generic_type") {
        return RustTypeForm::Path;
    }
    // Without `dyn`, `Fn(A) -> B` is a path with parenthesised arguments.
    if (kind == "function_type") {
        // `Fn(A) -> B` without `dyn` is a path with parenthesised arguments.
        if (ts_node_is_null(field(node_, "trait"))) {
            return RustTypeForm::Other;
        }
        for (const TSNode child : children(node_)) {
            // A `for<'a>` binder in front makes the type something other than a plain path.
            if (is_kind(child, "for_lifetimes")) {
                return RustTypeForm::Other;
            }
        }
        return RustTypeForm::Path;
    }
    return RustTypeForm::Other;
}

RustType RustType::inner() const {
    // Meaningful for Reference, Slice and Array forms only, whose referenced or element type sits
    // in these fields.
    const char* name = is_kind(node_, "reference_type") ? "type" : "element";
    return RustType(field(node_, name), source_);
}

std::vector<RustType> RustType::elements() const {
    std::vector<RustType> out;
    // For a tuple these are its element types in order.
    for (const TSNode child : children(node_)) {
        if (ts_node_is_named(child)) {
            out.emplace_back(child, source_);
        }
    }
    return out;
}

std::vector<std::string_view> RustType::segments() const {
    // The walk starts at the last segment and moves toward the first, so segments are gathered in
    // reverse. Example: `a::b::C<T>` passes the generic type to its `C`, then `b`, then `a`, and
    // gives a, b, C; generic arguments are dropped. `<T as Tr>::X` gives Tr, X, while `<T>::X`
    // gives X only.
    std::vector<std::string_view> reversed;
    TSNode node = node_;
    if (is_kind(node, "function_type")) {
        node = field(node, "trait");
    }
    while (!ts_node_is_null(node)) {
        const std::string_view kind = ts_node_type(node);
        if (kind == "scoped_type_identifier" || kind == "scoped_identifier") {
            reversed.push_back(node_text(field(node, "name"), source_));
            node = field(node, "path"); // null after a leading "::"
        } else if (kind == "generic_type") {
            node = field(node, "type");
        } else if (kind == "bracketed_type") {
            // `<T as Trait>` continues with the trait's segments; `<T>` ends here.
            const TSNode qualified = first_named_child(node);
            if (ts_node_is_null(qualified) || !is_kind(qualified, "qualified_type")) {
                break;
            }
            node = field(qualified, "alias");
        } else {
            reversed.push_back(node_text(node, source_));
            break;
        }
    }
    return {reversed.rbegin(), reversed.rend()};
}

bool RustAttribute::is_named(std::string_view word) const {
    // Only a single identifier matches; a path such as `a::b` is not an identifier node.
    const TSNode path = first_named_child(node_);
    return !ts_node_is_null(path) && is_kind(path, "identifier") &&
           node_text(path, source_) == word;
}

std::optional<std::vector<RustPath>> RustAttribute::parse_paths() const {
    // nullopt both when the attribute has no parenthesised arguments and when they are not a list
    // of paths.
    const std::optional<TSNode> args = attribute_arguments(node_, source_);
    if (!args) {
        return std::nullopt;
    }
    return paths_of(group_tokens(*args, source_));
}

std::optional<std::vector<RustMeta>> RustAttribute::parse_metas() const {
    // nullopt both when the attribute has no parenthesised arguments and when an item or a value
    // does not parse.
    const std::optional<TSNode> args = attribute_arguments(node_, source_);
    if (!args) {
        return std::nullopt;
    }
    return metas_of(group_tokens(*args, source_), source_);
}

void RustParser::Deleter::operator()(TSParser* parser) const {
    ts_parser_delete(parser);
}

// The comma operator runs install_parse_allocator before ts_parser_new inside the member
// initialiser.
RustParser::RustParser() : parser_((install_parse_allocator(), ts_parser_new())) {
    // With the language refused the parser is dropped, and every later parse returns nullopt.
    if (!ts_parser_set_language(parser_.get(), tree_sitter_rust())) {
        parser_.reset();
    }
}

std::optional<RustFile> RustParser::parse(std::string text) {
    // The text lives on the heap so that its address stays put when the RustFile is moved; the
    // tree's nodes and the views handed out point into it.
    auto owned = std::make_unique<std::string>(std::move(text));
    std::string& s = *owned;
    // The file-start rules run first; they keep the size, so the length check below still holds
    // for the parsed text.
    if (!parser_ || !prepare_file_start(s)) {
        return std::nullopt;
    }
    if (s.size() > UINT32_MAX) {
        return std::nullopt;
    }
    TSTree* raw = ts_parser_parse_string(parser_.get(), nullptr, s.data(),
                                         static_cast<std::uint32_t>(s.size()));
    if (!raw) {
        return std::nullopt;
    }
    // Owned from here on, so the early return below frees the tree.
    std::unique_ptr<TSTree, RustFile::TreeDeleter> tree(raw);
    // The root's error flag covers ERROR and MISSING nodes anywhere below.
    if (ts_node_has_error(ts_tree_root_node(raw))) {
        return std::nullopt;
    }
    return RustFile(std::move(owned), std::move(tree));
}

std::optional<RustFile> RustFile::parse(std::string text) {
    // Makes a fresh parser on every call; reusing one RustParser saves that for many files.
    return RustParser().parse(std::move(text));
}

std::vector<RustItem> RustFile::items() const {
    return items_of(ts_tree_root_node(tree_.get()));
}

std::optional<std::vector<RustItem>> RustFile::module_items(const RustItem& module) const {
    // `mod x;` has no body and gives nullopt, while `mod x {}` gives an empty list.
    const TSNode body = field(module.node, "body");
    if (ts_node_is_null(body)) {
        return std::nullopt;
    }
    return items_of(body);
}

std::string_view RustFile::name_of(const RustItem& item) const {
    // An empty view when the item has no name field.
    return node_text(field(item.node, "name"), *text_);
}

RustStruct RustFile::struct_of(const RustItem& item) const {
    const std::string_view source = *text_;
    RustStruct out;
    out.name = node_text(field(item.node, "name"), source);
    for (const TSNode attribute_item : item.attributes) {
        // An attribute item wraps the attribute itself as its first named child.
        const TSNode attribute = first_named_child(attribute_item);
        if (!ts_node_is_null(attribute)) {
            out.attributes.emplace_back(attribute, source);
        }
    }
    const TSNode body = field(item.node, "body");
    // A unit struct such as `struct S;` has no body and keeps the default field kind.
    if (ts_node_is_null(body)) {
        return out;
    }
    // A tuple struct is marked as unnamed; its fields are not listed.
    if (is_kind(body, "ordered_field_declaration_list")) {
        out.fields_kind = RustFieldsKind::Unnamed;
        return out;
    }
    out.fields_kind = RustFieldsKind::Named;
    for (const TSNode child : children(body)) {
        // Only field declarations are taken; commas and other children are skipped.
        if (!is_kind(child, "field_declaration")) {
            continue;
        }
        const TSNode name = field(child, "name");
        // The name's start byte is an offset into the caller's text, as prepare_file_start keeps
        // every offset.
        out.fields.push_back(RustField{node_text(name, source),
                                       RustType(field(child, "type"), source),
                                       ts_node_start_byte(name)});
    }
    return out;
}

} // namespace corvex::project
