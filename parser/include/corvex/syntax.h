// Syntax tree of a template: spans, tokens, nodes and syntax diagnostics.
// Every text in a tree is a slice of the parsed template text; only
// diagnostic messages are owned, so a tree lives no longer than its text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvex {

// Half-open byte range of the template text.
struct Span {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    friend bool operator==(const Span&, const Span&) = default;
};

// What a token of a tag is; a lone ")" is a Path.
enum class SyntaxTokenKind : std::uint8_t {
    Path,
    PrivateVariable,
    StringLiteral,
    Literal,
    Keyword,
    SubExpression,
    Pipe,
};

// One token of a tag: its text is exactly the text of its span.
struct SyntaxToken {
    std::string_view text;
    Span span;
    SyntaxTokenKind kind = SyntaxTokenKind::Path;
};

// Severity of a diagnostic; the parser produces only Error.
enum class Severity : std::uint8_t { Error, Warning };

// The ten kinds of syntax diagnostic, in the order of their codes.
enum class DiagnosticKind : std::uint8_t {
    UnclosedExpression,
    UnclosedBlock,
    MismatchedBlock,
    UnexpectedElse,
    DuplicateElse,
    InvalidToken,
    UnterminatedString,
    UnmatchedSubexpression,
    InvalidHelperArguments,
    UnknownPrivateVariable,
};

// One syntax finding with its owned message.
struct TemplateDiagnostic {
    std::string message;
    Span span;
    Severity severity = Severity::Error;
    DiagnosticKind kind = DiagnosticKind::InvalidToken;
};

struct Node;

// Literal template text, never empty.
struct TextNode {
    std::string_view text;
};

// A comment tag and the range of its text.
struct CommentNode {
    std::string_view text;
    Span text_span;
};

// A value tag: tokens of its trimmed content; `escaped` is false for triple braces.
struct ExpressionNode {
    std::vector<SyntaxToken> tokens;
    Span content_span;
    bool escaped = true;
};

// A block helper with its main branch, optional else branch and the spans of its tags.
struct BlockNode {
    std::string_view helper_name;
    Span helper_name_span;
    std::vector<SyntaxToken> params;
    std::optional<SyntaxToken> alias;
    std::vector<Node> children;
    std::optional<Span> else_span;
    std::vector<Node> else_children;
    std::optional<Span> close_span;
    Span open_span;
    Span open_content_span;

    BlockNode() = default;
    BlockNode(const BlockNode&) = default;
    BlockNode(BlockNode&&) noexcept = default;
    BlockNode& operator=(const BlockNode&) = default;
    BlockNode& operator=(BlockNode&&) noexcept = default;
    // Frees nested blocks from an explicit stack, so deep trees cannot overflow the call stack.
    ~BlockNode();
};

// A raw block, whose content is kept unparsed.
struct RawNode {
    std::string_view name;
    Span name_span;
    std::string_view content;
    Span content_span;
    Span open_span;
    std::optional<Span> close_span;
};

// A tag without its closing delimiter, to the end of its line.
struct InvalidNode {
    std::string_view text;
};

// An owned record kept out of line, so that rare large records do not widen every node: a
// copy copies the record, a move moves the pointer (and leaves the source empty).
template <class T> class Boxed {
public:
    // Implicit, so that a record converts straight into a NodeKind.
    Boxed(T value) : value_(std::make_unique<T>(std::move(value))) {}
    Boxed(const Boxed& other)
        : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    Boxed(Boxed&&) noexcept = default;
    Boxed& operator=(const Boxed& other) {
        if (this != &other) {
            value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        }
        return *this;
    }
    Boxed& operator=(Boxed&&) noexcept = default;
    ~Boxed() = default;

    // The record, or null once moved from.
    T* get() { return value_.get(); }
    const T* get() const { return value_.get(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return value_.get(); }
    const T* operator->() const { return value_.get(); }

private:
    std::unique_ptr<T> value_;
};

// The six kinds of node, each with its record; blocks and raw blocks are boxed.
using NodeKind = std::variant<TextNode, CommentNode, ExpressionNode, Boxed<BlockNode>,
                              Boxed<RawNode>, InvalidNode>;

// One syntax-tree node and the span of the whole construct.
struct Node {
    NodeKind kind;
    Span span;
};

// The node's block record, or null when it is not a block.
inline const BlockNode* as_block(const Node& node) {
    const auto* boxed = std::get_if<Boxed<BlockNode>>(&node.kind);
    return boxed != nullptr ? boxed->get() : nullptr;
}

// The node's block record, or null when it is not a block.
inline BlockNode* as_block(Node& node) {
    auto* boxed = std::get_if<Boxed<BlockNode>>(&node.kind);
    return boxed != nullptr ? boxed->get() : nullptr;
}

// The node's raw-block record, or null when it is not a raw block.
inline const RawNode* as_raw(const Node& node) {
    const auto* boxed = std::get_if<Boxed<RawNode>>(&node.kind);
    return boxed != nullptr ? boxed->get() : nullptr;
}

// A parsed template: top-level nodes, diagnostics in the order found, and the text.
struct SyntaxTree {
    std::vector<Node> nodes;
    std::vector<TemplateDiagnostic> diagnostics;
    std::string_view source;
};

// Parses one template. Never fails: every problem becomes a diagnostic.
SyntaxTree parse_template(std::string_view source);

// Receives finished top-level nodes, in order, from a parse that keeps no tree.
using TopLevelSink = std::function<void(const std::vector<Node>& nodes)>;

// Parses like `parse_template` but keeps no tree: the top-level nodes are handed to `visit` in
// order, a batch at a time, and freed after each call. Returns the diagnostics, in the order
// `parse_template` gives them. Memory is that of the largest top-level construct.
std::vector<TemplateDiagnostic> parse_template_streaming(std::string_view source,
                                                         const TopLevelSink& visit);

// Splits the range [start, end) of `source` into tokens, appending the
// tokenizer's own diagnostics (unterminated strings, unmatched parentheses).
std::vector<SyntaxToken> tokenize_tag(std::string_view source,
                                      std::vector<TemplateDiagnostic>& diagnostics,
                                      std::uint64_t start, std::uint64_t end);

// Offset of the first white space, "(", ")" or "|" in [start, end), else end.
std::uint64_t scan_word(std::string_view source, std::uint64_t start, std::uint64_t end);

// The code text of a kind, such as "unclosed-block"; also its display text.
std::string_view diagnostic_kind_code(DiagnosticKind kind);

// A remembered substring search: no match in [from, found), and a match at `found` (or none).
struct SearchMemo {
    std::uint64_t from = UINT64_MAX;
    std::uint64_t found = 0;
};

// The state of one parse; `offset` only moves forward.
struct SyntaxParser {
    std::vector<TemplateDiagnostic> diagnostics;
    std::string_view source;
    std::uint64_t offset = 0;
    // Closer searches that would otherwise rescan the same text for every unclosed tag.
    SearchMemo double_closer, triple_closer, comment_closer;
    // When set, `parse_nodes` hands finished nodes of the list it returns here, a batch at a
    // time, instead of keeping them all.
    const TopLevelSink* top_level_sink = nullptr;
};

// Why `parse_nodes` stopped: end of text, an else tag or a closing tag.
struct ParseStop {
    enum class Kind : std::uint8_t { End, Else, Close };
    Kind kind = Kind::End;
    Span tag_span;         // the else or closing tag, from its start to its end
    std::string_view name; // closing tag only: the name after "/"
    Span name_span;        // closing tag only: the range of `name`
};

// The nodes of one list and why the list ended.
struct ParsedNodes {
    std::vector<Node> nodes;
    ParseStop stop;
};

// Parses one node list at the parser's offset: the top level (no helper name) or a branch of
// the block `helper_name`; nested blocks are parsed whole.
ParsedNodes parse_nodes(SyntaxParser& parser, std::optional<std::string_view> helper_name);

// The closing tag's span when `close_name` closes the block `helper_name`; otherwise appends a
// mismatched-block diagnostic and returns none.
std::optional<Span> check_close(std::vector<TemplateDiagnostic>& diagnostics,
                                std::string_view helper_name, std::string_view close_name,
                                Span name_span, Span tag_span);

// Appends a Text node for [start, end) of `source` when the range is not empty.
void push_text(std::string_view source, std::vector<Node>& nodes, std::uint64_t start,
               std::uint64_t end);

// One enclosing block while private variables are checked.
struct PrivateScope {
    bool is_each = false; // the block is `each` or `each_ref`
    bool in_else = false; // the walk is inside the block's else branch
};

// Checks every private variable under `nodes` against the enclosing `scopes` (innermost last).
void check_private_variables(const std::vector<Node>& nodes,
                             std::vector<TemplateDiagnostic>& diagnostics,
                             std::vector<PrivateScope> scopes);

// Checks the private-variable tokens of `tokens` against `scopes` (innermost last).
void check_private_tokens(const std::vector<SyntaxToken>& tokens,
                          std::vector<TemplateDiagnostic>& diagnostics,
                          const std::vector<PrivateScope>& scopes);

} // namespace corvex
