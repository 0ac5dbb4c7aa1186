// The parser's own workings, shared by its source files and its tests: the state of one
// parse, the node-list parse that stops at else and close tags, and the private-variable check.
#pragma once

#include "corvex/syntax.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace corvex {

// Splits the range [start, end) of `source` into tokens, appending the
// tokenizer's own diagnostics (unterminated strings, unmatched parentheses).
std::vector<SyntaxToken> tokenize_tag(std::string_view source,
                                      std::vector<TemplateDiagnostic>& diagnostics,
                                      std::uint64_t start, std::uint64_t end);

// Offset of the first white space, "(", ")" or "|" in [start, end), else end.
std::uint64_t scan_word(std::string_view source, std::uint64_t start, std::uint64_t end);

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
