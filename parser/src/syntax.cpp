/*
 * Turns a template text with "{{ }}" tags into a tree of text, expression, comment, raw, invalid
 * and block nodes, plus a list of diagnostics. `parse_turn` copies text up to the next tag and
 * classifies that tag. `parse_nodes` repeats those turns and keeps open blocks on an explicit
 * stack, with their branches in one shared pending list, until a stop (end of text, stray `else`
 * or closing tag) reaches the top level. `parse_lists` reports such stray tags and restarts, while
 * `parse_template` or `parse_template_streaming` collects the lists and runs the private-variable
 * check. All of this shares one `SyntaxParser` holding the offset, the diagnostics and the
 * closer-search memos, which only stay correct because the offset never moves backwards.
 */
#include "corvex/syntax.h"

#include "corvex/scope.h"
#include "corvex/util/utf8.h"
#include "corvex/walk.h"
#include "syntax_internal.h"
#include "text.h"

#include <cstring>
#include <iterator>
#include <string.h>

namespace corvex {

namespace {

// Marks "not found" for every search below; no offset into a text can reach this value.
constexpr std::uint64_t NONE = UINT64_MAX;

TemplateDiagnostic make_diagnostic(DiagnosticKind kind, std::string message, Span span) {
    return TemplateDiagnostic{std::move(message), span, Severity::Error, kind};
}

// First occurrence of `pattern` at or after `from`, or NONE. Short patterns (the closers) use
// memchr on their first byte; longer ones memmem, which is linear whatever the pattern.
std::uint64_t find_text(std::string_view text, std::string_view pattern, std::uint64_t from) {
    // Returning early also keeps `text.size() - from` from wrapping below zero. The pattern must
    // be non-empty, since `pattern.front()` is read.
    if (from >= text.size()) {
        return NONE;
    }
    if (pattern.size() <= 4) {
        for (;;) {
            const char* first = static_cast<const char*>(
                std::memchr(text.data() + from, pattern.front(), text.size() - from));
            if (first == nullptr) {
                return NONE;
            }
            // `substr` clips at the end of the text, so a partial match at the very end (such as
            // "}" against "}}") compares unequal and the scan moves on.
            const std::uint64_t at = first - text.data();
            if (text.substr(at, pattern.size()) == pattern) {
                return at;
            }
            // Once `from` reaches the end, memchr gets a zero length and returns null, so the loop
            // ends.
            from = at + 1;
        }
    }
    // memmem is a POSIX/GNU extension declared in <string.h>, not part of standard C++.
    const void* hit =
        memmem(text.data() + from, text.size() - from, pattern.data(), pattern.size());
    return hit == nullptr ? NONE : static_cast<const char*>(hit) - text.data();
}

// `find_text` that reuses the previous answer when it still holds, so that many searches
// from growing positions scan the text once.
std::uint64_t find_remembered(std::string_view text, SearchMemo& memo, std::string_view pattern,
                              std::uint64_t from) {
    // Reuse is sound because the previous search found no match in [memo.from, memo.found), so
    // none lies in [from, memo.found) either. For example, with memo {from 10, found 40}, a search
    // from 25 returns 40 without scanning, while a search from 41 or 5 scans again. A memo must
    // only ever be used with one text and one pattern.
    if (memo.from != NONE && from >= memo.from && (memo.found == NONE || from <= memo.found)) {
        return memo.found;
    }
    memo.from = from;
    memo.found = find_text(text, pattern, from);
    return memo.found;
}

std::uint64_t find_byte(std::string_view text, char c, std::uint64_t from) {
    if (from >= text.size()) {
        return NONE;
    }
    const void* hit = std::memchr(text.data() + from, c, text.size() - from);
    return hit == nullptr ? NONE : static_cast<const char*>(hit) - text.data();
}

// The next "{{" at or after `from`, found with memchr on its first brace.
std::uint64_t find_open(std::string_view text, std::uint64_t from) {
    // A run such as "{{{" is reported at its first brace, which lets the caller tell double,
    // triple and quadruple tags apart.
    for (;;) {
        const std::uint64_t brace = find_byte(text, '{', from);
        if (brace == NONE || brace + 1 >= text.size()) {
            return NONE;
        }
        if (text[brace + 1] == '{') {
            return brace;
        }
        // The byte after a lone '{' is not '{', so it cannot start a pair and is skipped as well.
        from = brace + 2;
    }
}

// Requires `start <= end`.
std::string_view slice(std::string_view text, std::uint64_t start, std::uint64_t end) {
    return text.substr(start, end - start);
}

// Offset just past the string literal whose opening quote is at `start`, or NONE.
std::uint64_t scan_string(std::string_view text, std::uint64_t start, std::uint64_t end) {
    // Each backslash flips `escaped`, so "\\" cancels itself out. For example, in `"a\"b"` the
    // middle quote is skipped and the offset after the last quote is returned. An unterminated
    // literal scans up to `end` and returns NONE.
    bool escaped = false;
    for (std::uint64_t i = start + 1; i < end; ++i) {
        const char c = text[i];
        if (c == '\\') {
            escaped = !escaped;
        } else if (c == '"' && !escaped) {
            return i + 1;
        } else {
            escaped = false;
        }
    }
    return NONE;
}

// Offset just past the ")" matching the "(" at `start`, or NONE. Parentheses inside string
// literals are not counted.
std::uint64_t scan_subexpression(std::string_view text, std::uint64_t start, std::uint64_t end) {
    // The "(" at `start` raises depth to 1, and the ")" that brings it back to 0 ends the scan. In
    // `(f ")")` the quoted ")" is ignored, because a quote leaves string mode only when it is not
    // escaped.
    std::uint64_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (std::uint64_t i = start; i < end; ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '"') {
                in_string = escaped;
                escaped = false;
            } else if (c == '\\') {
                escaped = !escaped;
            } else {
                escaped = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
            if (depth == 0) {
                return i + 1;
            }
        }
    }
    return NONE;
}

// Classifies a bare word: "as" and "else" are keywords; number words, booleans and "None" are
// literals; anything else is a path.
SyntaxTokenKind word_kind(std::string_view word) {
    if (word == "as" || word == "else") {
        return SyntaxTokenKind::Keyword;
    }
    if (is_number_word(word) || word == "true" || word == "false" || word == "None") {
        return SyntaxTokenKind::Literal;
    }
    return SyntaxTokenKind::Path;
}

} // namespace

// Gives each diagnostic kind the short code used to identify it.
std::string_view diagnostic_kind_code(DiagnosticKind kind) {
    switch (kind) {
    case DiagnosticKind::UnclosedExpression:
        return "unclosed-expression";
    case DiagnosticKind::UnclosedBlock:
        return "unclosed-block";
    case DiagnosticKind::MismatchedBlock:
        return "mismatched-block";
    case DiagnosticKind::UnexpectedElse:
        return "unexpected-else";
    case DiagnosticKind::DuplicateElse:
        return "duplicate-else";
    case DiagnosticKind::InvalidToken:
        return "invalid-token";
    case DiagnosticKind::UnterminatedString:
        return "unterminated-string";
    case DiagnosticKind::UnmatchedSubexpression:
        return "unmatched-subexpression";
    case DiagnosticKind::InvalidHelperArguments:
        return "invalid-helper-arguments";
    case DiagnosticKind::UnknownPrivateVariable:
        return "unknown-private-variable";
    }
    return "";
}

// Every list of a tree holds nodes by value: keep them small (large records are boxed).
static_assert(sizeof(Node) <= 72, "a syntax-tree node should stay small");

namespace {

// True when some block in the list has children of its own in either branch; only then can
// destruction recurse past one level.
bool holds_nested_nodes(const std::vector<Node>& nodes) {
    for (const Node& node : nodes) {
        const auto* block = as_block(node);
        if (block != nullptr && !(block->children.empty() && block->else_children.empty())) {
            return true;
        }
    }
    return false;
}

} // namespace

BlockNode::~BlockNode() {
    // Children without nested nodes free in one level; deeper trees are taken apart list by
    // list from an explicit stack, so every node is freed with its own lists already empty.
    if (!holds_nested_nodes(children) && !holds_nested_nodes(else_children)) {
        return;
    }
    // Moving a list out leaves the source vector empty, so this block's own members are empty when
    // they are destroyed after the body.
    std::vector<std::vector<Node>> pending;
    pending.push_back(std::move(children));
    pending.push_back(std::move(else_children));
    while (!pending.empty()) {
        std::vector<Node> list = std::move(pending.back());
        pending.pop_back();
        // Each nested block loses its lists to the stack before `list` is destroyed at the end of
        // this iteration, so its own destructor takes the early return.
        for (Node& node : list) {
            if (auto* block = as_block(node)) {
                if (!block->children.empty()) {
                    pending.push_back(std::move(block->children));
                }
                if (!block->else_children.empty()) {
                    pending.push_back(std::move(block->else_children));
                }
            }
        }
    }
}

// A word ends at "(", ")", "|" or white space, and a quote does not end it. If `start` is itself
// such a character, the empty range at `start` comes back.
std::uint64_t scan_word(std::string_view source, std::uint64_t start, std::uint64_t end) {
    for (std::uint64_t i = start; i < end; ++i) {
        const char c = source[i];
        if (c == '(' || c == ')' || c == '|' || white_space_at(source, i) != 0) {
            return i;
        }
    }
    return end;
}

namespace {

// Appends the tokens of [start, end) to `tokens`.
void append_tokens(std::string_view source, std::vector<TemplateDiagnostic>& diagnostics,
                   std::uint64_t start, std::uint64_t end, std::vector<SyntaxToken>& tokens) {
    // Each pass skips white space, then reads one token whose kind comes from its lead character.
    // Unterminated strings and subexpressions run to `end` and are reported, but still become
    // tokens.
    std::uint64_t pos = start;
    while (pos < end) {
        while (pos < end) {
            const std::size_t space = white_space_at(source, pos);
            if (space == 0) {
                break;
            }
            pos += space;
        }
        if (pos >= end) {
            break;
        }
        const std::uint64_t token_start = pos;
        const char lead = source[pos];
        std::uint64_t token_end = end;
        SyntaxTokenKind kind = SyntaxTokenKind::Path;
        if (lead == '"') {
            kind = SyntaxTokenKind::StringLiteral;
            token_end = scan_string(source, token_start, end);
            if (token_end == NONE) {
                token_end = end;
                diagnostics.push_back(make_diagnostic(DiagnosticKind::UnterminatedString,
                                                      "string literal is missing its closing quote",
                                                      {token_start, end}));
            }
        } else if (lead == '(') {
            kind = SyntaxTokenKind::SubExpression;
            token_end = scan_subexpression(source, token_start, end);
            if (token_end == NONE) {
                token_end = end;
                diagnostics.push_back(make_diagnostic(DiagnosticKind::UnmatchedSubexpression,
                                                      "subexpression is missing `)`",
                                                      {token_start, end}));
            }
        } else if (lead == '|') {
            kind = SyntaxTokenKind::Pipe;
            token_end = token_start + 1;
        } else if (lead == '@') {
            kind = SyntaxTokenKind::PrivateVariable;
            token_end = scan_word(source, token_start, end);
        } else {
            token_end = scan_word(source, token_start, end);
            kind = word_kind(slice(source, token_start, token_end));
        }
        // Every token holds at least its lead character; a stray ")" becomes a path token.
        token_end = std::max<std::uint64_t>(
            token_end, token_start + util::utf8_char_length(source, token_start));
        token_end = std::min(token_end, end);
        tokens.push_back(
            SyntaxToken{slice(source, token_start, token_end), {token_start, token_end}, kind});
        pos = token_end;
    }
}

} // namespace

std::vector<SyntaxToken> tokenize_tag(std::string_view source,
                                      std::vector<TemplateDiagnostic>& diagnostics,
                                      std::uint64_t start, std::uint64_t end) {
    // Gives back a fresh vector, whereas the parser's own callers reuse scratch buffers through
    // `append_tokens`.
    std::vector<SyntaxToken> tokens;
    append_tokens(source, diagnostics, start, end, tokens);
    return tokens;
}

void push_text(std::string_view source, std::vector<Node>& nodes, std::uint64_t start,
               std::uint64_t end) {
    // Empty ranges add no node, so two adjacent tags produce no empty text node between them.
    if (start < end) {
        nodes.push_back(Node{TextNode{slice(source, start, end)}, {start, end}});
    }
}

namespace {

// "each_ref" and "each" close each other, and so do "if", "if_some" and "if_some_ref".
std::string_view canonical_block_name(std::string_view name) {
    // For example, "if_some_ref" becomes "if_some" and then "if", and "each_ref" becomes "each".
    if (name.ends_with("_ref")) {
        name.remove_suffix(4);
    }
    return name == "if_some" ? std::string_view("if") : name;
}

} // namespace

std::optional<Span> check_close(std::vector<TemplateDiagnostic>& diagnostics,
                                std::string_view helper_name, std::string_view close_name,
                                Span name_span, Span tag_span) {
    // On a match the closing tag's span is returned for the block. On a mismatch the error points
    // at the closing name, and the caller still ends the block, just without a close span.
    if (canonical_block_name(helper_name) == canonical_block_name(close_name)) {
        return tag_span;
    }
    diagnostics.push_back(make_diagnostic(DiagnosticKind::MismatchedBlock,
                                          "expected closing block `" + std::string(helper_name) +
                                              "`, found `" + std::string(close_name) + "`",
                                          name_span));
    return std::nullopt;
}

namespace {

// What one turn of the parse loop produced.
struct Turn {
    // A default `Turn` is Continue, so `return {}` in the parse functions means "keep parsing the
    // same list".
    enum class Kind : std::uint8_t { Continue, Stop, OpenBlock };
    Kind kind = Kind::Continue;
    ParseStop stop;
    Span tag;     // OpenBlock: the opening tag
    Span trimmed; // OpenBlock: its trimmed content
};

// Offset of the next line feed, or the end of the text; used to limit an unclosed tag to its own
// line.
std::uint64_t line_end(std::string_view text, std::uint64_t from) {
    const std::uint64_t feed = find_byte(text, '\n', from);
    return feed == NONE ? text.size() : feed;
}

void parse_raw_block(SyntaxParser& parser, std::vector<Node>& out, std::uint64_t tag_start) {
    // Called with `tag_start` at "{{{{". The name lies between "{{{{" and "}}}}", with white space
    // trimmed. The content up to the exact "{{{{/name}}}}" is kept as it stands and never
    // tokenized. For example, "{{{{raw}}}} {{x}} {{{{/raw}}}}" gives the content " {{x}} ".
    const std::string_view text = parser.source;
    const std::uint64_t text_end = text.size();
    const std::uint64_t name_area = tag_start + 4;
    // No memo is used: these searches start at different tags, and the closer below depends on the
    // name.
    const std::uint64_t open_close = find_text(text, "}}}}", name_area);
    if (open_close == NONE) {
        parser.diagnostics.push_back(make_diagnostic(DiagnosticKind::UnclosedExpression,
                                                     "expression is missing its closing delimiter",
                                                     {tag_start, text_end}));
        // With no "}}}}", the rest of the text becomes one invalid node and parsing ends.
        out.push_back(Node{InvalidNode{slice(text, tag_start, text_end)}, {tag_start, text_end}});
        parser.offset = text_end;
        return;
    }
    std::uint64_t name_start = name_area;
    std::uint64_t name_end = open_close;
    while (name_start < name_end && white_space_at(text, name_start) != 0) {
        name_start += white_space_at(text, name_start);
    }
    while (name_end > name_start && white_space_before(text, name_end) != 0) {
        name_end -= white_space_before(text, name_end);
    }
    RawNode raw;
    raw.name = slice(text, name_start, name_end);
    raw.name_span = {name_start, name_end};
    const std::uint64_t open_end = open_close + 4;
    raw.open_span = {tag_start, open_end};
    // The closer must match the trimmed name byte for byte; for example, "{{{{/ raw}}}}" does not
    // close "raw".
    const std::string closing = "{{{{/" + std::string(raw.name) + "}}}}";
    const std::uint64_t close_start = find_text(text, closing, open_end);
    if (close_start == NONE) {
        parser.diagnostics.push_back(make_diagnostic(DiagnosticKind::UnclosedBlock,
                                                     "raw block `" + std::string(raw.name) +
                                                         "` is missing its closing block",
                                                     raw.open_span));
        // With no closer, the content runs to the end of the text, and parsing stops there.
        raw.content = slice(text, open_end, text_end);
        raw.content_span = {open_end, text_end};
        out.push_back(Node{std::move(raw), {tag_start, text_end}});
        parser.offset = text_end;
        return;
    }
    const std::uint64_t close_end = close_start + closing.size();
    raw.content = slice(text, open_end, close_start);
    raw.content_span = {open_end, close_start};
    raw.close_span = Span{close_start, close_end};
    out.push_back(Node{std::move(raw), {tag_start, close_end}});
    parser.offset = close_end;
}

// Tokens are gathered in a reused scratch list and then copied once into a vector of the
// exact size: this saves the allocations of a growing vector for every tag.
void parse_expression(SyntaxParser& parser, std::vector<Node>& out, Span tag, Span trimmed,
                      bool escaped, std::vector<SyntaxToken>& scratch) {
    ExpressionNode expression;
    // `scratch` is shared with `parse_block_open` through `parse_nodes`, so it must be cleared
    // first; the tokens are copied out before it is reused.
    scratch.clear();
    append_tokens(parser.source, parser.diagnostics, trimmed.start, trimmed.end, scratch);
    expression.tokens.assign(scratch.begin(), scratch.end());
    if (expression.tokens.empty()) {
        // For example "{{ }}" or "{{~~}}": they still become an expression node, with no tokens.
        parser.diagnostics.push_back(make_diagnostic(
            DiagnosticKind::InvalidToken, "expression must contain a value or helper", trimmed));
    }
    expression.content_span = trimmed;
    // False only for triple-brace tags, as `parse_turn` passes `!triple`.
    expression.escaped = escaped;
    out.push_back(Node{std::move(expression), tag});
}

void parse_comment(SyntaxParser& parser, std::vector<Node>& out, Span tag, Span trimmed) {
    // Called when the trimmed content starts with "!". The comment text is everything after the
    // "!", unless the long "!-- --" form applies, in which case both markers are dropped. For
    // example, "!-- hi --" gives " hi ".
    const std::string_view content = slice(parser.source, trimmed.start, trimmed.end);
    Span text{trimmed.start + 1, trimmed.end};
    if (content.starts_with("!--") && content.ends_with("--")) {
        // "!--" and "!---" have overlapping markers: their text is empty, after the "!--".
        text = {trimmed.start + 3, std::max(trimmed.start + 3, trimmed.end - 2)};
    }
    out.push_back(Node{CommentNode{slice(parser.source, text.start, text.end), text}, tag});
}

BlockNode parse_block_open(SyntaxParser& parser, Span tag, Span trimmed,
                           std::vector<SyntaxToken>& tokens) {
    // The trimmed content starts with "#". The first token after it is the helper name, and the
    // rest are its parameters.
    const std::uint64_t after_hash = trimmed.start + 1;
    tokens.clear();
    append_tokens(parser.source, parser.diagnostics, after_hash, trimmed.end, tokens);
    BlockNode block;
    block.open_span = tag;
    block.open_content_span = {after_hash, trimmed.end};
    if (tokens.empty()) {
        parser.diagnostics.push_back(make_diagnostic(DiagnosticKind::InvalidToken,
                                                     "block helper name is missing",
                                                     {after_hash, trimmed.end}));
        // An empty view that still points into the source at `after_hash`, so both name and span
        // have a position.
        block.helper_name = parser.source.substr(after_hash, 0);
        block.helper_name_span = {after_hash, after_hash};
    } else {
        block.helper_name = tokens.front().text;
        block.helper_name_span = tokens.front().span;
    }
    // This is also reported when the name itself is missing, so an empty "{{#}}" yields two
    // diagnostics.
    if (tokens.size() < 2) {
        parser.diagnostics.push_back(make_diagnostic(
            DiagnosticKind::InvalidHelperArguments,
            "block helper `" + std::string(block.helper_name) + "` expects an argument",
            block.helper_name_span));
    }
    if (!tokens.empty()) {
        block.params.assign(tokens.begin() + 1, tokens.end());
    }
    // The alias is the first non-pipe token after the first "as" parameter. For example, "#each
    // items as |item|" gives the params items, as, |, item, |, and the alias item.
    for (std::size_t i = 0; i < block.params.size(); ++i) {
        if (block.params[i].text != "as") {
            continue;
        }
        for (std::size_t j = i + 1; j < block.params.size(); ++j) {
            if (block.params[j].kind != SyntaxTokenKind::Pipe) {
                block.alias = block.params[j];
                break;
            }
        }
        break;
    }
    return block;
}

// The turn that ends a list at the end of the text; a block's list reports its missing close.
Turn end_of_text(SyntaxParser& parser, std::optional<std::string_view> helper_name) {
    // The missing-close error has a zero-width span at the end of the text. At the top level
    // `helper_name` is empty, so the end of the text is reported as nothing.
    const std::uint64_t text_end = parser.source.size();
    if (helper_name) {
        const std::string name(*helper_name);
        parser.diagnostics.push_back(make_diagnostic(
            DiagnosticKind::UnclosedBlock, "block `" + name + "` is missing `{{/" + name + "}}`",
            {text_end, text_end}));
    }
    Turn turn;
    turn.kind = Turn::Kind::Stop;
    return turn;
}

// A tag escaped by a backslash before it is kept as text, without the backslash; false when
// it has no "}}" and is parsed as a tag after all.
bool parse_escaped_tag(SyntaxParser& parser, std::vector<Node>& out, std::uint64_t tag_start) {
    const std::string_view text = parser.source;
    // Unlike a normal tag, the "}}" here may lie on a later line. The search starts after the
    // opening pair and shares the "}}" memo with `find_content_end`.
    const std::uint64_t close = find_remembered(text, parser.double_closer, "}}", tag_start + 2);
    if (close == NONE) {
        return false;
    }
    push_text(text, out, parser.offset, tag_start - 1);
    push_text(text, out, tag_start + 2, close);
    parser.offset = close + 2;
    return true;
}

// Where the content of the tag that starts at `content_start` ends: before its closer, which
// must be on the same line except for a long comment's "--}}". NONE when the tag is unclosed.
std::uint64_t find_content_end(SyntaxParser& parser, std::uint64_t content_start, bool triple) {
    // A double tag whose content starts with "!--" ends at "--}}", which may be lines away. The
    // returned end includes the "--", so `parse_comment` sees both markers.
    const std::string_view text = parser.source;
    if (!triple && text.substr(content_start).starts_with("!--")) {
        const std::uint64_t marker =
            find_remembered(text, parser.comment_closer, "--}}", content_start);
        return marker == NONE ? NONE : marker + 2;
    }
    const std::uint64_t closer =
        triple ? find_remembered(text, parser.triple_closer, "}}}", content_start)
               : find_remembered(text, parser.double_closer, "}}", content_start);
    // Only the first closer after the content is considered, and any line feed before it makes the
    // tag unclosed. For example, "{{a\n}}" is unclosed.
    if (closer != NONE && find_byte(slice(text, 0, closer), '\n', content_start) == NONE) {
        return closer;
    }
    return NONE;
}

// The tag content [start, end) without its "~" markers and surrounding white space; an
// all-blank content becomes the empty range at its start.
Span trim_tag_content(std::string_view text, std::uint64_t start, std::uint64_t end) {
    // One "~" is dropped at each side, and then the white space. For example, "~ name ~" gives
    // "name". For "~" alone, the first step already empties the range, so the second never reads
    // before it.
    if (start < end && text[start] == '~') {
        ++start;
    }
    if (start < end && text[end - 1] == '~') {
        --end;
    }
    Span trimmed{start, end};
    while (trimmed.start < trimmed.end) {
        const std::size_t space = white_space_at(text, trimmed.start);
        // Stops rather than step over `end` when a multi-byte space would cross it.
        if (space == 0 || trimmed.start + space > trimmed.end) {
            break;
        }
        trimmed.start += space;
    }
    while (trimmed.end > trimmed.start) {
        const std::size_t space = white_space_before(text, trimmed.end);
        if (space == 0 || trimmed.end - space < trimmed.start) {
            break;
        }
        trimmed.end -= space;
    }
    if (trimmed.start == trimmed.end) {
        trimmed = {start, start};
    }
    return trimmed;
}

// The stop at a closing tag, whose trimmed content starts with "/": the name is the first word
// after it.
Turn close_turn(std::string_view text, Span tag, Span trimmed) {
    // Only the first word after "/" counts as the name, so "{{/ each extra}}" closes "each". A
    // bare "{{/}}" gives an empty name.
    std::uint64_t name_start = trimmed.start + 1;
    while (name_start < trimmed.end && white_space_at(text, name_start) != 0) {
        name_start += white_space_at(text, name_start);
    }
    std::uint64_t name_end = name_start;
    while (name_end < trimmed.end && white_space_at(text, name_end) == 0) {
        ++name_end;
    }
    Turn turn;
    turn.kind = Turn::Kind::Stop;
    turn.stop.kind = ParseStop::Kind::Close;
    turn.stop.tag_span = tag;
    turn.stop.name = slice(text, name_start, name_end);
    turn.stop.name_span = {name_start, name_end};
    return turn;
}

// One turn of a node list: text up to the next tag and that tag.
Turn parse_turn(SyntaxParser& parser, std::vector<Node>& out,
                std::optional<std::string_view> helper_name, std::vector<SyntaxToken>& tokens) {
    // The order of the checks matters: an escape before the tag, then raw "{{{{", triple "{{{",
    // unclosed tags, and finally the content's first character.
    const std::string_view text = parser.source;
    if (parser.offset >= text.size()) {
        return end_of_text(parser, helper_name);
    }
    const std::uint64_t tag_start = find_open(text, parser.offset);
    if (tag_start == NONE) {
        push_text(text, out, parser.offset, text.size());
        parser.offset = text.size();
        return end_of_text(parser, helper_name);
    }
    // `tag_start > parser.offset` makes sure the backslash lies in text not yet consumed. Without
    // a "}}", the tag falls through and is parsed normally, with the backslash left in the text
    // before it.
    if (tag_start > parser.offset && text[tag_start - 1] == '\\' &&
        parse_escaped_tag(parser, out, tag_start)) {
        return {};
    }
    push_text(text, out, parser.offset, tag_start);
    parser.offset = tag_start;
    const std::string_view at_tag = text.substr(tag_start);
    // Checked before the triple case, since every "{{{{" also starts with "{{{".
    if (at_tag.starts_with("{{{{")) {
        parse_raw_block(parser, out, tag_start);
        return {};
    }
    const bool triple = at_tag.starts_with("{{{");
    const std::uint64_t content_start = tag_start + (triple ? 3 : 2);
    const std::uint64_t content_end = find_content_end(parser, content_start, triple);
    if (content_end == NONE) {
        // The invalid node and the resume point stop at the line end, so one unclosed tag does not
        // swallow the rest of the text.
        const std::uint64_t end = line_end(text, tag_start);
        parser.diagnostics.push_back(make_diagnostic(DiagnosticKind::UnclosedExpression,
                                                     "expression is missing its closing delimiter",
                                                     {tag_start, end}));
        out.push_back(Node{InvalidNode{slice(text, tag_start, end)}, {tag_start, end}});
        parser.offset = end;
        return {};
    }
    // For a long comment, `content_end` sits just before "}}", so adding 2 still lands after the
    // closer.
    const Span tag{tag_start, content_end + (triple ? 3 : 2)};
    parser.offset = tag.end;
    const Span trimmed = trim_tag_content(text, content_start, content_end);
    const std::string_view content = slice(text, trimmed.start, trimmed.end);

    // Empty content and every triple tag become expressions, so "{{{#x}}}" or "{{{!x}}}" is never
    // a block or a comment.
    if (content.empty() || triple) {
        parse_expression(parser, out, tag, trimmed, !triple, tokens);
        return {};
    }
    if (content.front() == '!') {
        parse_comment(parser, out, tag, trimmed);
        return {};
    }
    Turn turn;
    // Only an exact "else" after trimming is a branch switch, so "{{ else }}" qualifies and
    // "{{else if x}}" is parsed as an expression.
    if (content == "else") {
        turn.kind = Turn::Kind::Stop;
        turn.stop.kind = ParseStop::Kind::Else;
        turn.stop.tag_span = tag;
        return turn;
    }
    if (content.front() == '#') {
        turn.kind = Turn::Kind::OpenBlock;
        turn.tag = tag;
        turn.trimmed = trimmed;
        return turn;
    }
    if (content.front() == '/') {
        return close_turn(text, tag, trimmed);
    }
    parse_expression(parser, out, tag, trimmed, true, tokens);
    return {};
}

// A block whose branches are being parsed; the nodes of its current branch are the pending
// nodes from `first` on.
struct OpenBlock {
    // `first` is the size of the pending list when the block opened, or when its else began.
    BlockNode block;
    std::size_t first = 0;
    bool in_else = false;
};

// Moves the pending nodes from `first` on into a list of exactly their number.
std::vector<Node> take_branch(std::vector<Node>& pending, std::size_t first) {
    // Erasing the tail restores `pending` to what it held before this branch started, which is the
    // enclosing branch's nodes.
    const auto begin = pending.begin() + static_cast<std::ptrdiff_t>(first);
    std::vector<Node> branch(std::make_move_iterator(begin),
                             std::make_move_iterator(pending.end()));
    pending.erase(begin, pending.end());
    return branch;
}

// Finished nodes handed to a top-level sink at once: few enough to stay in cache.
constexpr std::size_t SINK_BATCH = 64;

Node finish_block(BlockNode block, std::optional<Span> close_span) {
    // A block ends at its closing tag, or else at the end of its last `children` node, or else at
    // its opening tag.
    std::uint64_t end = block.open_span.end;
    if (close_span) {
        end = close_span->end;
    } else if (!block.children.empty()) {
        end = block.children.back().span.end;
    }
    block.close_span = close_span;
    const Span span{block.open_span.start, end};
    return Node{std::move(block), span};
}

} // namespace

// Nested blocks are kept on an explicit stack rather than parsed by recursive calls, so that
// deep nesting cannot overflow the call stack; the results are those of one call per branch.
// The branches of open blocks share one pending list, and each finished branch is moved into a
// list of its exact size: one allocation per branch and no slack.
ParsedNodes parse_nodes(SyntaxParser& parser, std::optional<std::string_view> helper_name) {
    // `tokens` serves as the scratch buffer of every tag in this call.
    ParsedNodes result;
    std::vector<OpenBlock> open;
    std::vector<Node> pending;
    std::vector<SyntaxToken> tokens;
    for (;;) {
        // Batches are handed over only while no block is open, and each batch holds at least
        // `SINK_BATCH` finished top-level nodes; after the flush `result.nodes` starts empty
        // again.
        if (open.empty() && parser.top_level_sink != nullptr && result.nodes.size() >= SINK_BATCH) {
            (*parser.top_level_sink)(result.nodes);
            result.nodes.clear();
        }
        std::vector<Node>& list = open.empty() ? result.nodes : pending;
        // The innermost open block's name is passed down, so reaching the end of the text reports
        // that block as unclosed.
        const std::optional<std::string_view> name =
            open.empty() ? helper_name : std::optional(open.back().block.helper_name);
        const Turn turn = parse_turn(parser, list, name, tokens);
        if (turn.kind == Turn::Kind::Continue) {
            continue;
        }
        if (turn.kind == Turn::Kind::OpenBlock) {
            // Parsing the opening tag reuses `tokens`, and the new branch begins at the current
            // end of `pending`.
            open.push_back(OpenBlock{parse_block_open(parser, turn.tag, turn.trimmed, tokens),
                                     pending.size()});
            continue;
        }
        // A stop with no block open belongs to the caller: the end of the text, a stray `else` or
        // an unmatched closing tag.
        if (open.empty()) {
            result.stop = turn.stop;
            return result;
        }
        OpenBlock& top = open.back();
        std::optional<Span> close_span;
        const ParseStop& stop = turn.stop;
        // A first `else` only moves the if-branch out and keeps the block open. A second one is
        // reported and then ends the block right there, with no close span.
        if (stop.kind == ParseStop::Kind::Else) {
            if (!top.in_else) {
                top.block.children = take_branch(pending, top.first);
                top.in_else = true;
                top.block.else_span = stop.tag_span;
                continue;
            }
            parser.diagnostics.push_back(make_diagnostic(DiagnosticKind::DuplicateElse,
                                                         "block `" +
                                                             std::string(top.block.helper_name) +
                                                             "` has more than one `else` branch",
                                                         stop.tag_span));
        } else if (stop.kind == ParseStop::Kind::Close) {
            // For the end of the text (already reported by `end_of_text`) or a mismatched name,
            // `close_span` stays empty, yet the block is still finished. The next turn then
            // reports each enclosing block in turn.
            close_span = check_close(parser.diagnostics, top.block.helper_name, stop.name,
                                     stop.name_span, stop.tag_span);
            if (close_span) {
                top.block.close_name_span = stop.name_span;
            }
        }
        (top.in_else ? top.block.else_children : top.block.children) =
            take_branch(pending, top.first);
        Node node = finish_block(std::move(top.block), close_span);
        open.pop_back();
        (open.empty() ? result.nodes : pending).push_back(std::move(node));
    }
}

void check_private_tokens(const std::vector<SyntaxToken>& tokens,
                          std::vector<TemplateDiagnostic>& diagnostics,
                          const std::vector<PrivateScope>& scopes) {
    for (const SyntaxToken& token : tokens) {
        if (token.kind != SyntaxTokenKind::PrivateVariable) {
            continue;
        }
        std::string_view name = token.text;
        while (name.starts_with('@')) {
            name.remove_prefix(1);
        }
        std::size_t parents = 0;
        while (name.starts_with("../")) {
            name.remove_prefix(3);
            ++parents;
        }
        const bool known = name == "index" || name == "key" || name == "value";
        // The target is the (parents + 1)-th `each` scope from the innermost outward.
        const PrivateScope* target = nullptr;
        std::size_t skip = parents;
        for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
            if (!scope->is_each) {
                continue;
            }
            if (skip == 0) {
                target = &*scope;
                break;
            }
            --skip;
        }
        // A known name without such a target gets the "not available" message; any other name is
        // reported as unknown.
        if (known && target != nullptr && !target->in_else) {
            continue;
        }
        const std::string text(token.text);
        diagnostics.push_back(
            make_diagnostic(DiagnosticKind::UnknownPrivateVariable,
                            known ? "`" + text + "` is not available in this block scope"
                                  : "unknown private variable `" + text + "`",
                            token.span));
    }
}

void check_private_variables(const std::vector<Node>& nodes,
                             std::vector<TemplateDiagnostic>& diagnostics,
                             std::vector<PrivateScope> scopes) {
    // Only `each` scopes can be targets, so only they are kept: a token's target is then found
    // within as many steps as it has "../" prefixes, and deep nesting of other blocks costs
    // nothing.
    std::erase_if(scopes, [](const PrivateScope& scope) { return !scope.is_each; });
    // The tree walk calls these hooks. A block's params are checked before its own `each` scope is
    // pushed, so "#each @index" refers to the enclosing scope.
    struct Checker : TreeVisitor {
        std::vector<TemplateDiagnostic>& diagnostics;
        std::vector<PrivateScope>& scopes;
        Checker(std::vector<TemplateDiagnostic>& out, std::vector<PrivateScope>& open)
            : diagnostics(out), scopes(open) {}
        static bool is_each(const BlockNode& block) { return is_each_block(block.helper_name); }
        WalkStep enter_block(const Node&, const BlockNode& block) {
            check_private_tokens(block.params, diagnostics, scopes);
            if (is_each(block)) {
                scopes.push_back(PrivateScope{true, false});
            }
            return WalkStep::Continue;
        }
        // The innermost scope is this block's own, pushed in `enter_block`, so marking it covers
        // exactly the else branch.
        WalkStep else_branch(const Node&, const BlockNode& block) {
            if (is_each(block)) {
                scopes.back().in_else = true;
            }
            return WalkStep::Continue;
        }
        WalkStep leave_block(const Node&, const BlockNode& block) {
            if (is_each(block)) {
                scopes.pop_back();
            }
            return WalkStep::Continue;
        }
        // Only expression tokens and block params are checked; text, comments and raw content are
        // never scanned.
        WalkStep leaf(const Node& node) {
            if (const auto* expression = std::get_if<ExpressionNode>(&node.kind)) {
                check_private_tokens(expression->tokens, diagnostics, scopes);
            }
            return WalkStep::Continue;
        }
    } checker{diagnostics, scopes};
    walk_tree(nodes, checker);
}

namespace {

// Parses the whole text: node lists one after another, with the stray else and closing tags
// that end them reported in between; `take` receives each list.
template <class Take> void parse_lists(SyntaxParser& parser, Take take) {
    // Each call to `parse_nodes` resumes at the parser's offset, after the stray tag that ended
    // the previous list, so the loop always advances until the end of the text.
    for (;;) {
        ParsedNodes parsed = parse_nodes(parser, std::nullopt);
        take(std::move(parsed.nodes));
        const ParseStop& stop = parsed.stop;
        if (stop.kind == ParseStop::Kind::End) {
            return;
        }
        if (stop.kind == ParseStop::Kind::Else) {
            parser.diagnostics.push_back(make_diagnostic(DiagnosticKind::UnexpectedElse,
                                                         "`else` is only valid inside a block",
                                                         stop.tag_span));
        } else {
            parser.diagnostics.push_back(make_diagnostic(
                DiagnosticKind::MismatchedBlock,
                "closing block `" + std::string(stop.name) + "` has no matching opening block",
                stop.name_span));
        }
    }
}

} // namespace

// The first list is moved in whole, and later lists (after stray tags) are appended. The
// private-variable check runs once over the full tree, after all parse diagnostics.
SyntaxTree parse_template(std::string_view source) {
    SyntaxParser parser;
    parser.source = source;
    std::vector<Node> nodes;
    parse_lists(parser, [&nodes](std::vector<Node>&& list) {
        if (nodes.empty()) {
            nodes = std::move(list);
        } else {
            nodes.insert(nodes.end(), std::make_move_iterator(list.begin()),
                         std::make_move_iterator(list.end()));
        }
    });
    check_private_variables(nodes, parser.diagnostics, {});
    return SyntaxTree{std::move(nodes), std::move(parser.diagnostics), source};
}

// Top-level nodes reach `visit` in order: in batches from `parse_nodes`, then each list's
// remainder, with empty remainders skipped. No whole tree is kept.
std::vector<TemplateDiagnostic> parse_template_streaming(std::string_view source,
                                                         const TopLevelSink& visit) {
    SyntaxParser parser;
    parser.source = source;
    // The private-variable check starts with no scopes at the top level, so checking each batch
    // in turn finds what one walk of the whole tree finds; its findings still come last.
    std::vector<TemplateDiagnostic> private_findings;
    // Captures `private_findings` and `visit` by reference; both outlive the parse, as does
    // `sink`, whose address the parser holds.
    const TopLevelSink sink = [&](const std::vector<Node>& nodes) {
        check_private_variables(nodes, private_findings, {});
        visit(nodes);
    };
    parser.top_level_sink = &sink;
    parse_lists(parser, [&sink](std::vector<Node>&& list) {
        if (!list.empty()) {
            sink(list);
        }
    });
    parser.diagnostics.insert(parser.diagnostics.end(),
                              std::make_move_iterator(private_findings.begin()),
                              std::make_move_iterator(private_findings.end()));
    return std::move(parser.diagnostics);
}

} // namespace corvex
