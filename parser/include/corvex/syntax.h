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

// True when `offset` lies in `span` or just at its end, as a cursor after the last byte does.
inline bool holds(Span span, std::uint64_t offset) {
    return span.start <= offset && offset <= span.end;
}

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
    std::optional<Span> close_name_span; // the name in the close tag, set with `close_span`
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

// The code text of a kind, such as "unclosed-block"; also its display text.
std::string_view diagnostic_kind_code(DiagnosticKind kind);

} // namespace corvex
