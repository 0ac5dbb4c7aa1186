#include "error.h"
#include "expression.h"
#include "expression_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvex {
namespace {

using Kind = ExpressionTokenKind;

// The tokens of `text` as "kind:value" words, or "error:" and the message.
std::vector<std::string> tokens_of(std::string_view text) {
    static constexpr const char* NAMES[] = {"sub", "private", "var", "lit"};
    std::vector<std::string> out;
    while (true) {
        auto token = next_token(text);
        if (!token) {
            out.push_back("error:" + token.error().message);
            return out;
        }
        if (!*token) {
            return out;
        }
        out.push_back(std::string(NAMES[static_cast<int>((*token)->kind)]) + ":" +
                      std::string((*token)->value));
        text = (*token)->rest;
    }
}

TEST(NextToken, SplitsWordsByTheirLeadCharacter) {
    struct Case {
        std::string_view text;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"", {}},
        {"(a (b c) d) e", {"sub:a (b c) d", "var:e"}},
        {"()", {"sub:"}},
        {"foo(bar)", {"var:foo", "sub:bar"}},
        {"foo)", {"var:foo)"}},
        {"|x|", {"lit:|x|"}},
        {"@", {"private:"}},
        {"@../index", {"private:../index"}},
        {"@index)", {"private:index)"}},
        {R"("a\"b" c)", {R"(lit:"a\"b")", "var:c"}},
        {R"("a\\" x)", {R"(lit:"a\\")", "var:x"}},
        {R"("a\nb")", {R"(lit:"a\nb")"}},
        {R"("a"b)", {R"(lit:"a")", "var:b"}},
        {R"(abc"d")", {R"(var:abc"d")"}},
        {"../x _x ..x ./x", {"var:../x", "var:_x", "lit:..x", "lit:./x"}},
        {"true None this", {"var:true", "var:None", "var:this"}},
        {"1.5 -1 \xE2\x82\xAC"
         "x \xC3\xA9t\xC3\xA9",
         {"lit:1.5", "lit:-1",
          "lit:\xE2\x82\xAC"
          "x",
          "var:\xC3\xA9t\xC3\xA9"}},
        // Only space, "(", line feed, carriage return and tab end a word;
        // other white space is skipped between tokens.
        {"a\xC2\xA0"
         "b c",
         {"var:a\xC2\xA0"
          "b",
          "var:c"}},
        {"a\fb\tc\rd\ne", {"var:a\fb", "var:c", "var:d", "var:e"}},
        {"x \xE3\x80\x80 y", {"var:x", "var:y"}},
        // Quotes inside a sub-expression are not special.
        {R"~((a ")" b))~", {R"~(sub:a ")~", R"~(error:unterminated string near " b))~"}},
        {"(", {"error:unmatched brackets near ("}},
        {"\"", {"error:unterminated string near \""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tokens_of(c.text), c.tokens) << c.text;
    }
}

TEST(NextToken, SubExpressionKeepsItsRawText) {
    auto token = next_token("(a (b c) d) e");
    ASSERT_TRUE(token && *token);
    EXPECT_EQ((*token)->raw, "(a (b c) d");
    EXPECT_EQ((*token)->rest, "e");
}

TEST(NextToken, ErrorTailIsTheLast32BytesOnACharacterBoundary) {
    const std::string forty = "\"" + std::string(39, 'x');
    EXPECT_EQ(tokens_of(forty).back(), "error:unterminated string near " + std::string(32, 'x'));
    // The cut at byte 32 from the end falls inside "é": the tail starts after it.
    const std::string accented = "(\xC3\xA9" + std::string(31, 'y');
    ASSERT_EQ(accented.size(), 34u);
    EXPECT_EQ(error_tail(accented), std::string(31, 'y'));
    EXPECT_EQ(tokens_of(accented).back(), "error:unmatched brackets near " + std::string(31, 'y'));
}

TEST(ExpressionError, CutsTheExcerptWindowFromPrefixAndContentLengths) {
    struct Case {
        std::string prefix, content, raw;
        std::string message;
    };
    const std::string html = ", ::corvex::AsDisplayHtml::as_display_html(&";
    ASSERT_EQ(html.size(), 44u);
    const std::string long_tag = "{{#each items " + std::string(30, 'a') + "}}";
    const Case cases[] = {
        {"", "each items as", "{{#each items as}}", R"(m near "{{#each items as}}")"},
        // Start clamped to the tag's last byte.
        {html, "lookup x", "{{lookup x}}", R"(m near "}")"},
        {"", "x", "", R"(m near "")"},
        // End at prefix + content + 16.
        {"", "each", long_tag, "m near \"" + long_tag.substr(0, 20) + "\""},
        // Start at 19 - 16 = 3, inside the first "é": moves back to its lead byte.
        {std::string(19, '-'), "", "{{\xC3\xA9\xC3\xA9\xC3\xA9 x}}",
         "m near \"\xC3\xA9\xC3\xA9\xC3\xA9 x}}\""},
        // End at 1 + 16 = 17, inside the second "€": moves past it.
        {"", "x", "{{" + std::string(11, 'b') + "\xE2\x82\xAC\xE2\x82\xAC}}",
         "m near \"{{" + std::string(11, 'b') + "\xE2\x82\xAC\xE2\x82\xAC\""},
    };
    for (const Case& c : cases) {
        const ExpressionSource source{c.prefix, c.content, ")", c.raw};
        EXPECT_EQ(expression_error("m", source).message, c.message) << c.raw;
    }
}

} // namespace
} // namespace corvex
