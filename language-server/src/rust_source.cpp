/*
 * Parses Rust source with tree-sitter and reads items, structs, field types and attribute
 * arguments from the tree. Before parsing, the file start is rewritten in place: a byte-order
 * mark, a shebang line or a spaced-out "#!" gap is replaced byte for byte, so every offset still
 * matches the caller's text. Any tree with an error is refused. Items are the named children of a
 * file or module body, each with the attribute items just before it. The grammar gives attribute
 * arguments only as token trees, so those are flattened into Tokens and checked by TokenParser, a
 * recursive recogniser that keeps only paths, meta items, string literals and arrays.
 * rust_string_value turns the text of a string token into its value.
 */
#include "rust_source.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>

// The Rust grammar's language object, handed to each new parser in RustFile::parse.
extern "C" const TSLanguage* tree_sitter_rust();

namespace corvex::server {
namespace {

// A null node yields an empty view, so callers may pass an optional field such as a missing "name"
// without checking it first. `source` must be the text the tree was parsed from, since node
// offsets are byte offsets into it.
std::string_view node_text(TSNode node, std::string_view source) {
    if (ts_node_is_null(node))
        return {};
    const std::uint32_t start = ts_node_start_byte(node);
    const std::uint32_t end = ts_node_end_byte(node);
    return source.substr(start, end - start);
}

// Compares the grammar's node type name, which tree-sitter returns as a C string.
bool is_kind(TSNode node, const char* kind) {
    return std::strcmp(ts_node_type(node), kind) == 0;
}

// Returns a null node when the node has no child under that field name; the length is passed, so
// `name` need not end in a NUL.
TSNode field(TSNode node, std::string_view name) {
    return ts_node_child_by_field_name(node, name.data(), static_cast<std::uint32_t>(name.size()));
}

// Comments are named nodes in this grammar and turn up among children, so every walk over children
// drops them by this test.
bool is_comment(TSNode node) {
    return is_kind(node, "line_comment") || is_kind(node, "block_comment");
}

// The direct children of a node, in order, through a cursor.
std::vector<TSNode> children(TSNode node) {
    std::vector<TSNode> out;
    TSTreeCursor cursor = ts_tree_cursor_new(node);
    if (ts_tree_cursor_goto_first_child(&cursor)) {
        do {
            out.push_back(ts_tree_cursor_current_node(&cursor));
        } while (ts_tree_cursor_goto_next_sibling(&cursor));
    }
    // The cursor holds allocated state and is freed before returning; the copied nodes belong to
    // the tree, not the cursor, and stay valid.
    ts_tree_cursor_delete(&cursor);
    return out;
}

// Rust's pattern white space, ASCII and the few multi-byte ones; returns the
// byte length of the white-space character at `pos`, or 0.
std::size_t white_space_at(std::string_view text, std::size_t pos) {
    // Precondition: `pos` is inside `text`; skip_trivia only calls with pos < size.
    const char c = text[pos];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r')
        return 1;
    // The multi-byte forms are compared as raw UTF-8 byte sequences; substr clips at the end of
    // the text, so a cut-off sequence there never matches.
    static constexpr std::array<std::string_view, 5> WIDE = {
        "\xC2\x85", "\xE2\x80\x8E", "\xE2\x80\x8F", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    for (std::string_view w : WIDE)
        if (text.substr(pos, w.size()) == w)
            return w.size();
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
        const bool line_doc =
            (rest.starts_with("///") && !rest.starts_with("////")) || rest.starts_with("//!");
        const bool block_doc =
            (rest.starts_with("/**") && !rest.starts_with("/***") && !rest.starts_with("/**/")) ||
            rest.starts_with("/*!");
        if (rest.starts_with("//") && (skip_doc || !line_doc)) {
            // The skip stops before the newline, which the next round takes as white space.
            const std::size_t end = text.find('\n', pos);
            pos = end == std::string_view::npos ? text.size() : end;
            continue;
        }
        if (rest.starts_with("/*") && (skip_doc || !block_doc)) {
            std::size_t depth = 0;
            while (pos < text.size()) {
                // compare with a count of 2 at the last byte compares a one-byte tail, so nothing
                // is read past the end.
                if (text.compare(pos, 2, "/*") == 0) {
                    ++depth;
                    pos += 2;
                } else if (text.compare(pos, 2, "*/") == 0) {
                    pos += 2;
                    if (--depth == 0)
                        break;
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
    // Starts after the "#!"; with skip_doc false a doc comment ends the skip, so "#!" followed by
    // a doc comment and then "[" is no inner attribute.
    const std::size_t pos = skip_trivia(text, start + 2, false);
    if (pos < text.size() && text[pos] == '[')
        return pos;
    return std::nullopt;
}

// Applies the file-start rules in place, keeping byte offsets; false when the
// text cannot be valid Rust. A byte-order mark is blanked; a first line that
// begins with "#!" and is not an inner attribute is blanked; an inner
// attribute written "#!", gap, "[" is closed up to "#![", because the grammar
// would take it for a shebang line. A later "#!" that is no inner attribute
// would be taken for one too, and is refused.
bool prepare_file_start(std::string& s) {
    // Three spaces replace the three bytes instead of erasing them, so later offsets in the tree
    // still match the caller's text.
    if (s.starts_with("\xEF\xBB\xBF"))
        s.replace(0, 3, 3, ' ');
    // The line is blanked up to, not including, its newline, so line breaks are kept; with no
    // newline at all, min turns npos into the size and the whole text is blanked.
    if (s.starts_with("#!") && !inner_attribute_bracket(s, 0)) {
        const std::size_t end = std::min(s.find('\n'), s.size());
        std::fill(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(end), ' ');
    }
    // Skips all comments, doc comments included, to find the first token; only a "#!" there needs
    // the inner-attribute check.
    const std::size_t first = skip_trivia(s, 0, true);
    if (s.compare(first, 2, "#!") != 0)
        return true;
    const auto bracket = inner_attribute_bracket(s, first);
    if (!bracket)
        return false;
    // Example: "#!  [x]" has first 0 and bracket 4; bytes 0 to 3 become spaces, then bytes 2 and 3
    // become "#!", giving "  #![x]" with the same length. Without a gap the bracket is at first +
    // 2 and the same bytes are written back.
    std::fill(s.begin() + static_cast<std::ptrdiff_t>(first),
              s.begin() + static_cast<std::ptrdiff_t>(*bracket), ' ');
    s[*bracket - 2] = '#';
    s[*bracket - 1] = '!';
    return true;
}

// One token of attribute arguments; a group is a whole nested token tree.
struct Token {
    // Keyword covers anonymous word tokens and `mut`; Str is only a plain or raw string literal;
    // Lit is any other literal; Other is any named node not listed below.
    enum class Kind { Ident, Keyword, Str, Lit, Punct, Group, Other };
    Kind kind = Kind::Other;
    std::string_view text;
    TSNode node;
};

// The tokens inside a token tree, delimiters and comments left out.
std::vector<Token> group_tokens(TSNode group, std::string_view source) {
    std::vector<Token> out;
    std::vector<TSNode> all = children(group);
    // A token tree's first and last children are its delimiters; with fewer than two children
    // there is nothing inside.
    if (all.size() < 2)
        return out;
    for (std::size_t k = 1; k + 1 < all.size(); ++k) {
        const TSNode child = all[k];
        if (is_comment(child))
            continue;
        Token token{Token::Kind::Other, node_text(child, source), child};
        const std::string_view kind = ts_node_type(child);
        // Anonymous tokens are told apart by their first byte: a letter makes a keyword such as
        // "as" or "move", anything else punctuation such as "::" or "+=".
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
        } else if (kind == "string_literal" || kind == "raw_string_literal") {
            const char first = token.text.empty() ? '\0' : token.text.front();
            // Byte and C strings share these node kinds but begin with 'b' or 'c', so they become
            // Lit and never reach rust_string_value as strings.
            token.kind = first == '"' || first == 'r' ? Token::Kind::Str : Token::Kind::Lit;
        } else if (kind == "char_literal" || kind == "integer_literal" || kind == "float_literal" ||
                   kind == "boolean_literal") {
            token.kind = Token::Kind::Lit;
        }
        out.push_back(token);
    }
    return out;
}

// A group's text begins with its opening delimiter: '(', '[' or '{'.
char group_delimiter(const Token& token) {
    return token.text.empty() ? '\0' : token.text.front();
}

// Nesting beyond this many groups inside one attribute value is refused
// rather than followed, so that hostile input cannot exhaust the stack.
constexpr int MAX_EXPR_DEPTH = 200;

// Matched against whole Punct tokens; after any of them expr goes on to the next operand, and ".."
// or "..=" may also end the expression.
constexpr std::array<std::string_view, 31> BINARY_OPERATORS = {
    "+",  "-",  "*", "/",  "%",  "^",  "&",  "|",  "&&", "||", "<",  ">",   "<<",  ">>", "==", "!=",
    "<=", ">=", "=", "+=", "-=", "*=", "/=", "%=", "^=", "&=", "|=", "<<=", ">>=", "..", "..="};

// A recogniser for the tokens of attribute arguments: paths, meta items and
// the expressions that name-value items carry.
class TokenParser {
public:
    // `depth` counts the groups this parser sits inside, passed down by in_group; parsing starts
    // at the first token.
    TokenParser(std::vector<Token> tokens, std::string_view source, int depth = 0)
        : tokens_(std::move(tokens)), source_(source), depth_(depth) {}

    bool at_end() const { return pos_ >= tokens_.size(); }

    // Plain identifiers only, comma separated, a trailing comma allowed: "(Debug,
    // serde::Serialize,)" gives two paths. An empty argument list gives an empty vector, not
    // nullopt.
    std::optional<std::vector<RustPath>> paths() {
        std::vector<RustPath> out;
        while (!at_end()) {
            RustPath path;
            if (!parse_path(path, false))
                return std::nullopt;
            out.push_back(std::move(path));
            if (!at_end() && !eat_punct(","))
                return std::nullopt;
        }
        return out;
    }

    // A path followed by any group is a List whose contents are skipped unread; a path with
    // neither group nor "=" stays a Path.
    std::optional<std::vector<RustMeta>> metas() {
        std::vector<RustMeta> out;
        while (!at_end()) {
            RustMeta meta;
            if (!parse_path(meta.path, true))
                return std::nullopt;
            if (peek_kind(Token::Kind::Group)) {
                meta.kind = RustMeta::Kind::List;
                ++pos_;
            } else if (eat_punct("=")) {
                meta.kind = RustMeta::Kind::NameValue;
                // fill_arrays is true only here, so a top-level array value keeps its elements.
                if (!expr(&meta.value, true))
                    return std::nullopt;
            }
            out.push_back(std::move(meta));
            if (!at_end() && !eat_punct(","))
                return std::nullopt;
        }
        return out;
    }

    // A comma-separated list of expressions, a trailing comma allowed. With
    // `out`, the values are stored (and arrays among them filled one level).
    bool expr_list(std::vector<RustExpr>* out) {
        while (!at_end()) {
            RustExpr value;
            if (!expr(out ? &value : nullptr, false))
                return false;
            if (out)
                out->push_back(std::move(value));
            if (!at_end() && !eat_punct(","))
                return false;
        }
        return true;
    }

    // Contents of `[...]`: a list of elements or `value; length`.
    bool array_contents(RustExpr* out) {
        // An empty "[]" is an Array with no elements.
        if (at_end())
            return true;
        RustExpr first;
        if (!expr(out ? &first : nullptr, false))
            return false;
        // The repeat form `[v; n]` lists no elements and becomes Other; exactly one expression
        // must follow the ";".
        if (eat_punct(";")) {
            if (out)
                out->kind = RustExpr::Kind::Other;
            return expr(nullptr, false) && at_end();
        }
        if (out)
            out->elements.push_back(std::move(first));
        if (!at_end() && !eat_punct(","))
            return false;
        std::vector<RustExpr> rest;
        if (!expr_list(out ? &rest : nullptr))
            return false;
        if (out)
            for (RustExpr& e : rest)
                out->elements.push_back(std::move(e));
        return true;
    }

    // One expression; stops before a top-level ",". `out` receives its kind
    // and, for a lone string literal or array, its value.
    bool expr(RustExpr* out, bool fill_arrays) {
        // An expression is a chain of operands joined by binary operators, each with optional
        // prefix operators, range markers, casts and suffixes; any of these clears `lone`, so only
        // a single bare primary keeps its value. Example: `"a"` gives StringLiteral "a", but `"a"
        // + "b"` gives Other.
        RustExpr single;
        bool lone = true;
        for (;;) {
            while (peek_punct("-") || peek_punct("!") || peek_punct("*") || peek_punct("&") ||
                   peek_punct("&&")) {
                // "&&" stands for two references; a `mut` after either is eaten.
                const bool reference = tokens_[pos_].text.starts_with("&");
                ++pos_;
                if (reference)
                    eat_keyword("mut");
                lone = false;
            }
            bool operand = true;
            // A range operator may lead; an operand is read only when the next token can start
            // one, so a lone `..` is accepted.
            if (peek_punct("..") || peek_punct("..=")) {
                ++pos_;
                lone = false;
                operand = can_start_operand();
            }
            if (operand) {
                // Only the first operand, and only while still lone, writes into `single`; later
                // operands are checked and dropped.
                if (!primary(lone && out ? &single : nullptr, fill_arrays))
                    return false;
                if (!postfix(lone))
                    return false;
            }
            // The cast's type is skipped, not stored; suffixes may follow it.
            if (eat_keyword("as")) {
                lone = false;
                if (!type())
                    return false;
                if (!postfix(lone))
                    return false;
            }
            if (peek_binary()) {
                const std::string_view op = tokens_[pos_].text;
                ++pos_;
                lone = false;
                // A trailing range such as `a..` with nothing after it ends the expression.
                if ((op == ".." || op == "..=") && !can_start_operand())
                    break;
                continue;
            }
            break;
        }
        if (out) {
            if (lone) {
                *out = std::move(single);
            } else {
                *out = RustExpr{};
            }
        }
        return true;
    }

private:
    // nullptr past the end, so every peek test fails there instead of reading out of range.
    const Token* peek(std::size_t ahead = 0) const {
        return pos_ + ahead < tokens_.size() ? &tokens_[pos_ + ahead] : nullptr;
    }
    bool peek_kind(Token::Kind kind) const { return peek() && peek()->kind == kind; }
    bool peek_punct(std::string_view text, std::size_t ahead = 0) const {
        const Token* t = peek(ahead);
        return t && t->kind == Token::Kind::Punct && t->text == text;
    }
    bool peek_keyword(std::string_view text) const {
        return peek() && peek()->kind == Token::Kind::Keyword && peek()->text == text;
    }
    bool eat_punct(std::string_view text) {
        if (!peek_punct(text))
            return false;
        ++pos_;
        return true;
    }
    bool eat_keyword(std::string_view text) {
        if (!peek_keyword(text))
            return false;
        ++pos_;
        return true;
    }
    bool peek_group(char delimiter) const {
        return peek_kind(Token::Kind::Group) && group_delimiter(*peek()) == delimiter;
    }
    bool peek_binary() const {
        if (!peek_kind(Token::Kind::Punct))
            return false;
        return std::find(BINARY_OPERATORS.begin(), BINARY_OPERATORS.end(), peek()->text) !=
               BINARY_OPERATORS.end();
    }
    // With `any`, keywords count as words, so a meta item such as `type = "x"` parses.
    bool peek_word(bool any) const {
        return peek_kind(Token::Kind::Ident) || (any && peek_kind(Token::Kind::Keyword));
    }
    // Tokens that may begin an operand after a range operator; "|" and "||" begin closures.
    bool can_start_operand() const {
        const Token* t = peek();
        if (!t)
            return false;
        switch (t->kind) {
        case Token::Kind::Ident:
        case Token::Kind::Str:
        case Token::Kind::Lit:
        case Token::Kind::Group:
            return true;
        case Token::Kind::Keyword:
            return t->text == "unsafe" || t->text == "async" || t->text == "const" ||
                   t->text == "move";
        case Token::Kind::Punct:
            return t->text == "::" || t->text == "-" || t->text == "!" || t->text == "*" ||
                   t->text == "&" || t->text == "&&" || t->text == "|" || t->text == "||";
        case Token::Kind::Other:
            return false;
        }
        return false;
    }

    // `::`? word (`::` word)*; meta paths accept keywords as words.
    bool parse_path(RustPath& path, bool any_word) {
        path.leading_colons = eat_punct("::");
        if (!peek_word(any_word))
            return false;
        path.segments.push_back(tokens_[pos_++].text);
        // A "::" not followed by a word ends the path and stays unread, so the caller's comma
        // check then fails.
        while (peek_punct("::") && peek(1) &&
               (peek(1)->kind == Token::Kind::Ident ||
                (any_word && peek(1)->kind == Token::Kind::Keyword))) {
            path.segments.push_back(tokens_[pos_ + 1].text);
            pos_ += 2;
        }
        return true;
    }

    // Skips `<...>` with nested angle brackets; `pos_` is at "<".
    bool skip_angles() {
        // A Punct token may hold several angle characters ("<<", ">>", ">>="), so each one counts;
        // "->" and "=>" are passed over. Example: `<Vec<u8>>` gives depth 1, 2 and then 0 at ">>",
        // and returns true. Ending below zero fails.
        long depth = 0;
        while (const Token* t = peek()) {
            if (t->kind == Token::Kind::Punct && t->text != "->" && t->text != "=>") {
                for (char c : t->text) {
                    if (c == '<')
                        ++depth;
                    if (c == '>')
                        --depth;
                }
            }
            ++pos_;
            if (depth <= 0)
                return depth == 0;
        }
        return false;
    }

    // A path in an expression: segments joined by "::", turbofish allowed.
    bool expr_path() {
        // Segments are consumed, not stored; a turbofish "::<...>" between them is skipped whole.
        eat_punct("::");
        if (!peek_word(false))
            return false;
        ++pos_;
        while (peek_punct("::")) {
            if (peek_punct("<", 1) || peek_punct("<<", 1)) {
                ++pos_;
                if (!skip_angles())
                    return false;
            } else if (peek(1) && peek(1)->kind == Token::Kind::Ident) {
                pos_ += 2;
            } else {
                return false;
            }
        }
        return true;
    }

    // A type after `as`: references, groups and paths with generic arguments.
    bool type() {
        // Reference, pointer and `mut`/`const` prefixes are dropped; a tuple, array or slice type
        // is a single group token.
        while (eat_punct("&") || eat_punct("&&") || eat_keyword("mut") || eat_punct("*") ||
               eat_keyword("const")) {
        }
        if (peek_kind(Token::Kind::Group)) {
            ++pos_;
            return true;
        }
        eat_punct("::");
        if (!peek_word(false))
            return false;
        ++pos_;
        for (;;) {
            if (peek_punct("<") || peek_punct("<<")) {
                if (!skip_angles())
                    return false;
            } else if (peek_punct("::") && (peek_punct("<", 1) || peek_punct("<<", 1))) {
                ++pos_;
                if (!skip_angles())
                    return false;
            } else if (peek_punct("::") && peek(1) && peek(1)->kind == Token::Kind::Ident) {
                pos_ += 2;
            } else {
                return true;
            }
        }
    }

    // Parses the tokens of a group with a nested parser.
    template <class F> bool in_group(const Token& group, F&& body) {
        // The nested parser works on the group's own tokens, so the outer position already stands
        // past the group, whatever the inner one reads.
        if (depth_ + 1 > MAX_EXPR_DEPTH)
            return false;
        TokenParser inner(group_tokens(group.node, source_), source_, depth_ + 1);
        return body(inner);
    }

    bool primary(RustExpr* out, bool fill_arrays) {
        const Token* t = peek();
        if (!t)
            return false;
        switch (t->kind) {
        case Token::Kind::Str: {
            // One bad escape in a string literal fails the whole expression and, with it, the
            // attribute's parse.
            std::optional<std::string> value = rust_string_value(t->text);
            if (!value)
                return false;
            ++pos_;
            if (out) {
                out->kind = RustExpr::Kind::StringLiteral;
                out->value = std::move(*value);
            }
            return true;
        }
        case Token::Kind::Lit:
            ++pos_;
            return true;
        case Token::Kind::Group: {
            // The reference stays valid because tokens_ never changes after construction.
            const Token& group = *t;
            ++pos_;
            switch (group_delimiter(group)) {
            case '(':
                // Parenthesised expressions and tuples are checked but give no value: `("a")` is
                // Other.
                return in_group(group, [](TokenParser& p) { return p.expr_list(nullptr); });
            case '[': {
                // Elements are kept only when the caller wants them and fill_arrays is set; nested
                // arrays are parsed with fill_arrays false, so `["a", ["b"]]` gives "a" and an
                // Array with no elements.
                RustExpr array{RustExpr::Kind::Array, {}, {}};
                const bool ok = in_group(group, [&](TokenParser& p) {
                    return p.array_contents(out && fill_arrays ? &array : nullptr);
                });
                if (ok && out) {
                    if (!fill_arrays)
                        array.elements.clear();
                    *out = std::move(array);
                }
                return ok;
            }
            default: // a block; its statements are not examined
                return true;
            }
        }
        case Token::Kind::Keyword:
            // `unsafe { }`, `async { }` and `const { }` blocks, each with an optional `move`, must
            // be followed by a brace group.
            if (t->text == "unsafe" || t->text == "async" || t->text == "const") {
                ++pos_;
                eat_keyword("move");
                if (!peek_group('{'))
                    return false;
                ++pos_;
                return true;
            }
            if (t->text == "move") {
                ++pos_;
                return closure();
            }
            return false;
        case Token::Kind::Punct:
            if (t->text == "|" || t->text == "||")
                return closure();
            if (t->text != "::")
                return false;
            // A leading "::" starts a path, like an identifier.
            [[fallthrough]];
        case Token::Kind::Ident:
            if (!expr_path())
                return false;
            // `name!(...)` is a macro call and `Name { ... }` a struct literal; both groups are
            // skipped whole.
            if (peek_punct("!") && peek(1) && peek(1)->kind == Token::Kind::Group) {
                pos_ += 2; // macro call
            } else if (peek_group('{')) {
                ++pos_; // struct literal
            }
            return true;
        case Token::Kind::Other:
            return false;
        }
        return false;
    }

    // `|params| body` or `|| body`, with an optional `-> Type` before a block.
    bool closure() {
        // Parameters are skipped token by token up to the closing "|"; a missing one fails at the
        // end.
        if (eat_punct("||")) {
        } else if (eat_punct("|")) {
            while (!peek_punct("|")) {
                if (at_end())
                    return false;
                ++pos_;
            }
            ++pos_;
        } else {
            return false;
        }
        // With a return type the body must be a block.
        if (eat_punct("->")) {
            if (!type() || !peek_group('{'))
                return false;
            ++pos_;
            return true;
        }
        // The body is parsed by this same parser rather than a nested one, so depth is raised here
        // to bound chains like `|| || || x`.
        if (depth_ + 1 > MAX_EXPR_DEPTH)
            return false;
        ++depth_;
        const bool ok = expr(nullptr, false);
        --depth_;
        return ok;
    }

    // Calls, indexing, fields, method calls, `?` and `.await`.
    bool postfix(bool& lone) {
        // Each round takes one suffix; any suffix clears `lone`, so `"a".to_string()` is Other.
        for (;;) {
            if (peek_group('(')) {
                const Token& group = tokens_[pos_++];
                if (!in_group(group, [](TokenParser& p) { return p.expr_list(nullptr); }))
                    return false;
            } else if (peek_group('[')) {
                const Token& group = tokens_[pos_++];
                if (!in_group(group, [](TokenParser& p) {
                        // An index takes exactly one expression.
                        return !p.at_end() && p.expr(nullptr, false) && p.at_end();
                    }))
                    return false;
            } else if (eat_punct("?")) {
            } else if (peek_punct(".")) {
                // A tuple field such as `.0` comes as a Lit token; `.await` as a keyword.
                const Token* member = peek(1);
                if (!member ||
                    (member->kind != Token::Kind::Ident && member->kind != Token::Kind::Lit &&
                     !(member->kind == Token::Kind::Keyword && member->text == "await")))
                    return false;
                pos_ += 2;
                // A method turbofish such as `.collect::<Vec<_>>` is skipped; its call group is
                // taken by the next round.
                if (peek_punct("::") && (peek_punct("<", 1) || peek_punct("<<", 1))) {
                    ++pos_;
                    if (!skip_angles())
                        return false;
                }
            } else {
                return true;
            }
            lone = false;
        }
    }

    // Owned tokens; their nodes index source_.
    std::vector<Token> tokens_;
    std::string_view source_;
    int depth_ = 0;
    // Index of the next unread token.
    std::size_t pos_ = 0;
};

// The `(...)` arguments of an attribute, or nullopt.
std::optional<TSNode> attribute_arguments(TSNode attribute, std::string_view source) {
    // Only a parenthesised token tree counts; arguments written in brackets or braces give
    // nullopt.
    const TSNode args = field(attribute, "arguments");
    if (ts_node_is_null(args))
        return std::nullopt;
    if (!node_text(args, source).starts_with("("))
        return std::nullopt;
    return args;
}

// Precondition: the caller has refused codes above 0x10FFFF and surrogates. Example: 0xE9 is below
// 0x800 and gives 0xC3 then 0xA9.
void append_utf8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// -1 for a non-hex character; callers test for a negative result.
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Attribute items gather in `pending` and all go to the next item; attribute items with no item
// after them are not returned.
std::vector<RustItem> items_of(TSNode container) {
    std::vector<RustItem> out;
    std::vector<TSNode> pending;
    for (const TSNode child : children(container)) {
        // Anonymous children such as a module body's braces are passed over.
        if (!ts_node_is_named(child) || is_comment(child))
            continue;
        if (is_kind(child, "attribute_item")) {
            pending.push_back(child);
            continue;
        }
        RustItem item;
        item.node = child;
        // The moved-from vector is cleared so the next item starts with none.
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
    // `hashes` runs from index 1 to the opening quote, and count is the number of '#'. Example:
    // `r##"a"##` has 8 bytes, open 3 and count 2, and yields "a". The body is cut by length alone.
    if (literal.starts_with("r")) {
        std::size_t hashes = 1;
        while (hashes < literal.size() && literal[hashes] == '#')
            ++hashes;
        const std::size_t open = hashes; // index of the opening quote
        const std::size_t count = hashes - 1;
        if (open >= literal.size() || literal[open] != '"' || literal.size() < open + 2 + count)
            return std::nullopt;
        return std::string(literal.substr(open + 1, literal.size() - open - 2 - count));
    }
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"')
        return std::nullopt;
    const std::string_view body = literal.substr(1, literal.size() - 2);
    std::string out;
    out.reserve(body.size());
    for (std::size_t k = 0; k < body.size();) {
        const char c = body[k];
        // A CR LF pair in the body is read as one LF.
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
        if (k + 1 >= body.size())
            return std::nullopt;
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
        // A backslash before a line break drops the break and the spaces, tabs and line breaks
        // after it: "a\", newline, "   b" gives "ab". A backslash before a CR with no LF fails.
        case '\r':
        case '\n':
            // A line continuation skips the line break and the white space after it.
            if (e == '\r' && (k >= body.size() || body[k] != '\n'))
                return std::nullopt;
            while (k < body.size() &&
                   (body[k] == ' ' || body[k] == '\t' || body[k] == '\n' || body[k] == '\r'))
                ++k;
            break;
        case 'x': {
            if (k + 2 > body.size())
                return std::nullopt;
            const int hi = hex_digit(body[k]), lo = hex_digit(body[k + 1]);
            // The first digit is capped at 7, so \x7F is accepted and \x80 fails.
            if (hi < 0 || lo < 0 || hi > 7)
                return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            k += 2;
            break;
        }
        case 'u': {
            if (k >= body.size() || body[k] != '{')
                return std::nullopt;
            ++k;
            std::uint32_t code = 0;
            int digits = 0;
            while (k < body.size() && body[k] != '}') {
                const char d = body[k++];
                if (d == '_' && digits > 0)
                    continue;
                const int v = hex_digit(d);
                if (v < 0 || ++digits > 6)
                    return std::nullopt;
                code = code * 16 + static_cast<std::uint32_t>(v);
            }
            // A missing "}" or an empty "{}" fails.
            if (k >= body.size() || digits == 0)
                return std::nullopt;
            ++k;
            if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                return std::nullopt;
            append_utf8(out, code);
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

bool RustPath::is_ident(std::string_view word) const {
    return !leading_colons && segments.size() == 1 && segments.front() == word;
}

bool RustPath::ends_with_ident(std::string_view word) const {
    // Leading colons and earlier segments are ignored: `::serde::Serialize` ends with "Serialize".
    return !segments.empty() && segments.back() == word;
}

RustTypeForm RustType::form() const {
    const std::string_view kind = ts_node_type(node_);
    // An array type without a length is a slice `[T]`.
    if (kind == "array_type")
        return ts_node_is_null(field(node_, "length")) ? RustTypeForm::Slice : RustTypeForm::Array;
    if (kind == "reference_type")
        return RustTypeForm::Reference;
    // `()` counts as a tuple with no elements.
    if (kind == "unit_type")
        return RustTypeForm::Tuple;
    if (kind == "tuple_type") {
        // `(T)` is a parenthesised type, `(T,)` a one-element tuple.
        if (ts_node_named_child_count(node_) == 1) {
            // With one named child, only an anonymous "," among the children makes it a tuple.
            for (const TSNode child : children(node_))
                if (!ts_node_is_named(child) && node_text(child, source_) == ",")
                    return RustTypeForm::Tuple;
            return RustTypeForm::Other;
        }
        return RustTypeForm::Tuple;
    }
    if (kind == "type_identifier") // `_` lexes as an identifier but is the inferred type
        return node_text(node_, source_) == "_" ? RustTypeForm::Other : RustTypeForm::Path;
    if (kind == "primitive_type" || kind == "scoped_type_identifier" || kind == "generic_type")
        return RustTypeForm::Path;
    if (kind == "function_type") {
        // `Fn(A) -> B` without `dyn` is a path with parenthesised arguments.
        if (ts_node_is_null(field(node_, "trait")))
            return RustTypeForm::Other;
        // A higher-ranked `for<...>` prefix makes the form Other.
        for (const TSNode child : children(node_))
            if (is_kind(child, "for_lifetimes"))
                return RustTypeForm::Other;
        return RustTypeForm::Path;
    }
    return RustTypeForm::Other;
}

RustType RustType::inner() const {
    // Meaningful only for Array, Slice and Reference forms.
    const char* name = is_kind(node_, "reference_type") ? "type" : "element";
    return RustType(field(node_, name), source_);
}

// Example: `(A, B)` gives A then B; `()` gives none.
std::vector<RustType> RustType::elements() const {
    std::vector<RustType> out;
    for (const TSNode child : children(node_))
        if (ts_node_is_named(child) && !is_comment(child))
            out.emplace_back(child, source_);
    return out;
}

// The walk starts at the last segment and follows "path" fields outward, so segments are gathered
// reversed and flipped at the end. Example: `a::b::C<T>` collects C, b, a and returns a, b, C.
std::vector<std::string_view> RustType::segments() const {
    std::vector<std::string_view> reversed;
    TSNode node = node_;
    // For `Fn(A) -> B` the segments are those of the trait path, here just "Fn".
    if (is_kind(node, "function_type"))
        node = field(node, "trait");
    while (!ts_node_is_null(node)) {
        const std::string_view kind = ts_node_type(node);
        if (kind == "scoped_type_identifier" || kind == "scoped_identifier") {
            reversed.push_back(node_text(field(node, "name"), source_));
            node = field(node, "path"); // null after a leading "::"
        } else if (kind == "generic_type") {
            node = field(node, "type");
        } else if (kind == "bracketed_type") {
            // `<T as Trait>` continues with the trait's segments; `<T>` ends here.
            const TSNode qualified = ts_node_named_child(node, 0);
            if (ts_node_is_null(qualified) || !is_kind(qualified, "qualified_type"))
                break;
            // For `<T as Trait>::X` this gives Trait then X, leaving out T.
            node = field(qualified, "alias");
        } else {
            // Any other node ends the walk, and its whole text becomes the first segment.
            reversed.push_back(node_text(node, source_));
            break;
        }
    }
    return {reversed.rbegin(), reversed.rend()};
}

bool RustAttribute::is_named(std::string_view word) const {
    // The attribute's first named child is its path; a scoped path is no plain identifier and
    // never matches.
    const TSNode path = ts_node_named_child(node_, 0);
    return !ts_node_is_null(path) && is_kind(path, "identifier") &&
           node_text(path, source_) == word;
}

std::optional<std::vector<RustPath>> RustAttribute::parse_paths() const {
    const std::optional<TSNode> args = attribute_arguments(node_, source_);
    if (!args)
        return std::nullopt;
    // Each call flattens the arguments and runs a fresh parser.
    return TokenParser(group_tokens(*args, source_), source_).paths();
}

std::optional<std::vector<RustMeta>> RustAttribute::parse_metas() const {
    const std::optional<TSNode> args = attribute_arguments(node_, source_);
    if (!args)
        return std::nullopt;
    return TokenParser(group_tokens(*args, source_), source_).metas();
}

std::optional<RustFile> RustFile::parse(std::string text) {
    auto owned = std::make_unique<std::string>(std::move(text));
    std::string& s = *owned;
    // The rewrite is done on the owned copy and keeps its length, so tree offsets fit both it and
    // the caller's text.
    if (!prepare_file_start(s))
        return std::nullopt;
    // Tree-sitter takes a 32-bit length; a longer text is refused rather than cut short.
    if (s.size() > UINT32_MAX)
        return std::nullopt;

    TSParser* parser = ts_parser_new();
    if (!ts_parser_set_language(parser, tree_sitter_rust())) {
        ts_parser_delete(parser);
        return std::nullopt;
    }
    TSTree* raw =
        ts_parser_parse_string(parser, nullptr, s.data(), static_cast<std::uint32_t>(s.size()));
    // The tree does not need the parser, so it is freed right after parsing, whether or not a tree
    // came back.
    ts_parser_delete(parser);
    if (!raw)
        return std::nullopt;
    // Owned before the error check, so the early return below frees the tree.
    std::unique_ptr<TSTree, TreeDeleter> tree(raw);
    // The root's error flag covers ERROR and MISSING nodes anywhere below.
    if (ts_node_has_error(ts_tree_root_node(raw)))
        return std::nullopt;
    return RustFile(std::move(owned), std::move(tree));
}

std::vector<RustItem> RustFile::items() const {
    return items_of(ts_tree_root_node(tree_.get()));
}

std::optional<std::vector<RustItem>> RustFile::module_items(const RustItem& module) const {
    // `mod name;` has no body field.
    const TSNode body = field(module.node, "body");
    if (ts_node_is_null(body))
        return std::nullopt;
    return items_of(body);
}

RustStruct RustFile::struct_of(const RustItem& item) const {
    // Every view in the result borrows this file's text.
    const std::string_view source = *text_;
    RustStruct out;
    out.name = node_text(field(item.node, "name"), source);
    for (const TSNode attribute_item : item.attributes) {
        // The attribute_item's first named child is the attribute inside `#[...]`, the node
        // RustAttribute expects.
        const TSNode attribute = ts_node_named_child(attribute_item, 0);
        if (!ts_node_is_null(attribute))
            out.attributes.emplace_back(attribute, source);
    }
    const TSNode body = field(item.node, "body");
    // No body: a unit struct `struct S;`.
    if (ts_node_is_null(body))
        return out;
    // A tuple struct's body; its fields are not listed.
    if (is_kind(body, "ordered_field_declaration_list")) {
        out.fields_kind = RustFieldsKind::Unnamed;
        return out;
    }
    out.fields_kind = RustFieldsKind::Named;
    // Braces, commas and comments among the children are passed over.
    for (const TSNode child : children(body)) {
        if (!is_kind(child, "field_declaration"))
            continue;
        out.fields.push_back(RustField{node_text(field(child, "name"), source),
                                       RustType(field(child, "type"), source)});
    }
    return out;
}

} // namespace corvex::server
