// The compiler's tokenizer of tag contents: one token per call, no spans.
#pragma once

#include "corvex/error.h"
#include "corvex/expected.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace corvex {

enum class ExpressionTokenKind {
    SubExpression,   // "(" ... matching ")"
    PrivateVariable, // a word that begins with "@"
    Variable,        // a word that begins with "../", a letter or "_"
    Literal,         // anything else, string literals included
};

// One token and the text after it. All texts are slices of the tokenized text.
struct ExpressionToken {
    ExpressionTokenKind kind = ExpressionTokenKind::Literal;
    // SubExpression: the text between the parentheses; PrivateVariable: the
    // word after "@"; otherwise the whole word (a string keeps its quotes).
    std::string_view value;
    // SubExpression only: from "(" up to, not including, the matching ")".
    std::string_view raw;
    // The text after the token, without its leading white space.
    std::string_view rest;
};

// The first token of `text` (which has no leading white space), none for an
// empty text, or an error for an unmatched "(" or an unterminated string.
expected<std::optional<ExpressionToken>, TemplateError> next_token(std::string_view text);

// `text` without its leading Unicode white space.
std::string_view trim_white_space_start(std::string_view text);

// `text` without its trailing Unicode white space.
std::string_view trim_white_space_end(std::string_view text);

// `text` without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// Where a plain word at the start of `text` ends: at the first space, "(",
// line feed, carriage return or tab, else at the end of `text`.
std::size_t token_end(std::string_view text);

} // namespace corvex
