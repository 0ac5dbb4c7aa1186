/*
 * Splits tag contents one token per call. Each call returns the first token and the text after it,
 * without leading white space, so a caller calls again on `rest` until no token is returned. A
 * parenthesised group comes back as a single token whose inner text can be passed to another call.
 * Errors end with the tail of the text being read.
 */
#include "expression_tokenizer.h"

#include "error.h"
#include "text.h"
#include "text_alphabetic.h"

namespace corvex {

std::string_view trim_white_space_start(std::string_view text) {
    // `white_space_at` gives the byte length of the white-space character at the position, or 0
    // when there is none, which ends the loop. A multi-byte character is removed whole.
    while (const std::size_t length = white_space_at(text, 0)) {
        text.remove_prefix(length);
    }
    return text;
}

std::string_view trim_white_space_end(std::string_view text) {
    while (const std::size_t length = white_space_before(text, text.size())) {
        text.remove_suffix(length);
    }
    return text;
}

std::string_view trim_white_space(std::string_view text) {
    return trim_white_space_end(trim_white_space_start(text));
}

std::size_t token_end(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case ' ':
        case '(':
        case '\n':
        case '\r':
        case '\t':
            return i;
        default:
            break;
        }
    }
    return text.size();
}

expected<std::optional<ExpressionToken>, TemplateError> next_token(std::string_view text) {
    if (text.empty()) {
        return std::optional<ExpressionToken>{};
    }
    ExpressionToken token;
    const char lead = text.front();
    if (lead == '(') {
        // Nested parentheses raise the depth, and only the ")" that brings it back to 0 ends the
        // token. For "(a (b)) c", the value is "a (b)", raw is "(a (b)" and rest is "c".
        std::size_t depth = 1;
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (text[i] == '(') {
                ++depth;
            } else if (text[i] == ')' && --depth == 0) {
                token.kind = ExpressionTokenKind::SubExpression;
                token.value = text.substr(1, i - 1);
                token.raw = text.substr(0, i);
                token.rest = trim_white_space_start(text.substr(i + 1));
                return token;
            }
        }
        return unexpected(tokenizer_error("unmatched brackets near ", text));
    }
    if (lead == '@') {
        const std::size_t end = token_end(text);
        token.kind = ExpressionTokenKind::PrivateVariable;
        token.value = text.substr(1, end - 1);
        token.rest = trim_white_space_start(text.substr(end));
        return token;
    }
    if (lead == '"') {
        // A backslash escapes only the character after it, so in "x\\" the quote after the two
        // backslashes still closes the string. The value keeps both quotes.
        bool escaped = false;
        for (std::size_t i = 1; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\\') {
                escaped = !escaped;
            } else if (c == '"' && !escaped) {
                token.kind = ExpressionTokenKind::Literal;
                token.value = text.substr(0, i + 1);
                token.rest = trim_white_space_start(text.substr(i + 1));
                return token;
            } else {
                escaped = false;
            }
        }
        return unexpected(tokenizer_error("unterminated string near ", text));
    }
    const std::size_t end = token_end(text);
    // A word is a variable when it starts with "../", "_" or a letter, so "12" or "-1" is a
    // literal. A dotted word such as "a.b" stays one token because `token_end` does not stop at
    // ".".
    const bool variable = text.starts_with("../") || lead == '_' || starts_with_alphabetic(text);
    token.kind = variable ? ExpressionTokenKind::Variable : ExpressionTokenKind::Literal;
    token.value = text.substr(0, end);
    token.rest = trim_white_space_start(text.substr(end));
    return token;
}

} // namespace corvex
