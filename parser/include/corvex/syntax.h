// Syntax tree of a template: spans, tokens, nodes and syntax diagnostics.
// Every text in a tree is a slice of the parsed template text; only
// diagnostic messages are owned, so a tree lives no longer than its text.
#pragma once

#include <cstdint>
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

enum class SyntaxTokenKind : std::uint8_t {
    Path,
    PrivateVariable,
    StringLiteral,
    Literal,
    Keyword,
    SubExpression,
    Pipe,
};

struct SyntaxToken {
    std::string_view text;
    Span span;
    SyntaxTokenKind kind = SyntaxTokenKind::Path;
};

enum class Severity : std::uint8_t { Error, Warning };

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

struct TemplateDiagnostic {
    std::string message;
    Span span;
    Severity severity = Severity::Error;
    DiagnosticKind kind = DiagnosticKind::InvalidToken;
};

struct Node;

struct TextNode {
    std::string_view text;
};

struct CommentNode {
    std::string_view text;
    Span text_span;
};

struct ExpressionNode {
    std::vector<SyntaxToken> tokens;
    Span content_span;
    bool escaped = true;
};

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
};

struct RawNode {
    std::string_view name;
    Span name_span;
    std::string_view content;
    Span content_span;
    Span open_span;
    std::optional<Span> close_span;
};

struct InvalidNode {
    std::string_view text;
};

using NodeKind = std::variant<TextNode, CommentNode, ExpressionNode, BlockNode, RawNode, InvalidNode>;

struct Node {
    NodeKind kind;
    Span span;
};

struct SyntaxTree {
    std::vector<Node> nodes;
    std::vector<TemplateDiagnostic> diagnostics;
    std::string_view source;
};

// Parses one template. Never fails: every problem becomes a diagnostic.
SyntaxTree parse_template(std::string_view source);

// Splits the range [start, end) of `source` into tokens, appending the
// tokenizer's own diagnostics (unterminated strings, unmatched parentheses).
std::vector<SyntaxToken> tokenize_tag(std::string_view source,
                                      std::vector<TemplateDiagnostic>& diagnostics,
                                      std::uint64_t start, std::uint64_t end);

// Offset of the first white space, "(", ")" or "|" in [start, end), else end.
std::uint64_t scan_word(std::string_view source, std::uint64_t start, std::uint64_t end);

// The code text of a kind, such as "unclosed-block"; also its display text.
std::string_view diagnostic_kind_code(DiagnosticKind kind);

} // namespace corvex
