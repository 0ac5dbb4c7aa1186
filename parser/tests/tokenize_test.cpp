/*
 * Tests tokenize_tag, scan_word and diagnostic_kind_code. Each case compares the compact forms
 * from tree_text.h, which also check that every token text is borrowed from its own span in the
 * source. The sub-range tests show that spans are absolute offsets into the whole text. They also
 * show that diagnostics are appended to the caller's vector in the order the calls are made.
 */
#include "syntax_internal.h"
#include "tree_text.h"

#include <gtest/gtest.h>

namespace corvex {
namespace {

using testing::diagnostics_text;
using testing::tokens_text;

// An empty diagnostics string means the case expects none.
struct TokenCase {
    const char* text;
    const char* tokens;
    const char* diagnostics = "";
};

// Kinds: P path, V private variable, S string, L literal, K keyword, X sub-expression, | pipe.
TEST(TokenizeTag, SplitsWordsAndKinds) {
    // In the unterminated-string cases, a backslash escapes the quote, so the string runs on to
    // the range end. A quote inside parentheses swallows the `)`, which leaves the subexpression
    // unmatched over the whole range.
    const TokenCase cases[] = {
        {"", ""},
        {" \t\n ", ""},
        {"a.b ../c.d this", "P'a.b' P'../c.d' P'this'"},
        {"@index @ @../index", "V'@index' V'@' V'@../index'"},
        {"as else As Else", "K'as' K'else' P'As' P'Else'"},
        {"true false None none TRUE", "L'true' L'false' L'None' P'none' P'TRUE'"},
        {"1 -2 +3.5 .5 1e9 2E-3 inf INFINITY nan 1e", "L'1' L'-2' L'+3.5' L'.5' L'1e9' L'2E-3' "
                                                      "L'inf' L'INFINITY' L'nan' P'1e'"},
        {"lookup(a b)", "P'lookup' X'(a b)'"},
        {"|item|", "|'|' P'item' |'|'"},
        {") a)", "P')' P'a' P')'"},
        {"a\u00A0b\u3000c\u2028d", "P'a' P'b' P'c' P'd'"},
        {"\"a b\" x", "S'\"a b\"' P'x'"},
        {R"("a\" x)", R"(S'"a\" x')",
         "unterminated-string[0,6) string literal is missing "
         "its closing quote\n"},
        {R"("a\"b")", R"(S'"a\"b"')"},
        {R"("a\\" b)", R"(S'"a\\"' P'b')"},
        {"(f \")\" x) y", "X'(f \")\" x)' P'y'"},
        {"((a) b", "X'((a) b'", "unmatched-subexpression[0,6) subexpression is missing `)`\n"},
        {"\"open (x", "S'\"open (x'",
         "unterminated-string[0,8) string literal is missing its closing quote\n"},
        {"(a \"b) c", "X'(a \"b) c'",
         "unmatched-subexpression[0,8) subexpression is missing `)`\n"},
        {"\"x ((", "S'\"x (('",
         "unterminated-string[0,5) string literal is missing its closing quote\n"},
        {"a\"b c", "P'a\"b' P'c'"},
        {"é(x)", "P'é' X'(x)'"},
        // Broken UTF-8 never makes a token run past the range.
        {"a\xE2\x80 \xF0", "P'a\xE2\x80' P'\xF0'"},
    };
    for (const TokenCase& c : cases) {
        const std::string_view text = c.text;
        std::vector<TemplateDiagnostic> diagnostics;
        // The whole text is given as the range [0, size).
        const auto tokens = tokenize_tag(text, diagnostics, 0, text.size());
        EXPECT_EQ(tokens_text(text, tokens), c.tokens) << c.text;
        EXPECT_EQ(diagnostics_text(diagnostics), c.diagnostics) << c.text;
    }
}

TEST(TokenizeTag, WorksOnASubRangeWithAbsoluteOffsets) {
    const std::string_view text = "xx(a \"b) yy";
    // Starting with one element shows that tokenize_tag appends, so its new diagnostic must land
    // at index 1.
    std::vector<TemplateDiagnostic> diagnostics(1); // appended to, never replaced
    // The range [2,8) is "(a \"b)". The quote swallows the `)`, so one sub-expression token and
    // one unmatched diagnostic come back, both spanning [2,8) in whole-text offsets.
    const auto tokens = tokenize_tag(text, diagnostics, 2, 8);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].span, (Span{2, 8}));
    EXPECT_EQ(tokens[0].text, "(a \"b)");
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[1].span, (Span{2, 8}));
    EXPECT_EQ(diagnostics[1].kind, DiagnosticKind::UnmatchedSubexpression);
}

TEST(TokenizeTag, DiagnosticsFollowTokenOrder) {
    const std::string_view text = "(a \"b";
    std::vector<TemplateDiagnostic> diagnostics;
    // Two adjacent ranges, "(a" at [0,2) and "\"b" at [3,5), each yield one diagnostic, and they
    // appear in call order.
    tokenize_tag(text, diagnostics, 0, 2);
    tokenize_tag(text, diagnostics, 3, 5);
    EXPECT_EQ(diagnostics_text(diagnostics),
              "unmatched-subexpression[0,2) subexpression is missing `)`\n"
              "unterminated-string[3,5) string literal is missing its closing quote\n");
}

TEST(ScanWord, StopsAtSpaceParenthesesAndPipes) {
    const struct {
        const char* text;
        std::uint64_t end;
    } cases[] = {
        {"abc", 3},           {"a b", 1},       {"a(b", 1},      {"a)b", 1}, {"a|b", 1},
        {"../a.b\"c\" d", 9}, {"ab\u2003c", 2}, {"ab\u00A0", 2}, {"(", 0},   {"", 0},
    };
    for (const auto& c : cases) {
        const std::string_view text = c.text;
        // The result is the offset where the word ends. For "../a.b\"c\" d" it is 9, since quotes
        // do not stop a word and only the space at offset 9 does.
        EXPECT_EQ(scan_word(text, 0, text.size()), c.end) << c.text;
    }
    // On "abcd" the word starts at 1 and the range end of 3 stops it before the last letter.
    EXPECT_EQ(scan_word("abcd", 1, 3), 3u);
}

TEST(DiagnosticKindCode, CodesFollowKindOrder) {
    const char* codes[] = {"unclosed-expression",      "unclosed-block",
                           "mismatched-block",         "unexpected-else",
                           "duplicate-else",           "invalid-token",
                           "unterminated-string",      "unmatched-subexpression",
                           "invalid-helper-arguments", "unknown-private-variable"};
    // The codes array is indexed by enumerator value, so its order must match the enumerator
    // order.
    for (int value = 0; value < 10; ++value) {
        EXPECT_EQ(diagnostic_kind_code(static_cast<DiagnosticKind>(value)), codes[value]);
    }
}

} // namespace
} // namespace corvex
