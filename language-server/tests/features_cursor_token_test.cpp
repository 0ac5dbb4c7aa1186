// The token under the cursor and the bound field that it names.
#include "cursor_token.h"

#include "cursor_marker.h"
#include "deep_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvex::features {
namespace {

// A cursor at either end of a name selects it, but braces, surrounding spaces, block parameters,
// aliases, closing names, else, comments, raw content and empty text select nothing.
TEST(CursorToken, OnlyExpressionTokensAndBlockNamesCount) {
    struct Case {
        std::string_view marked;
        std::optional<std::string_view> token;
    };
    const Case cases[] = {
        {"{{^name}}", "name"},
        {"{{name^}}", "name"},
        {"^{{name}}", std::nullopt},
        {"{^{name}}", std::nullopt},
        {"{{name}^}", std::nullopt},
        {"{{name}}^", std::nullopt},
        {"{{ ^ name }}", std::nullopt},
        // The first tag holds the cursor at its end; the second is not examined.
        {"{{a}}^{{b}}", std::nullopt},
        {"{{lookup us^er 1}}", "user"},
        {"{{#ea^ch items}}x{{/each}}", "each"},
        {"{{#each it^ems}}x{{/each}}", std::nullopt},
        {"{{#each items as |it^em|}}x{{/each}}", std::nullopt},
        {"{{#each items}}x{{/ea^ch}}", std::nullopt},
        {"{{#each items}}x{{el^se}}y{{/each}}", std::nullopt},
        {"{{#if a}}{{else}}{{na^me}}{{/if}}", "name"},
        {"{{#if a}}{{#with b}}{{x}}{{/with}}{{/if}}{{o^uter}}", "outer"},
        {"{{! na^me }}", std::nullopt},
        {"{{{{raw}}}}{{na^me}}{{{{/raw}}}}", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const MarkedText cursor = mark_cursor(c.marked);
        const std::optional<SyntaxToken> token = token_at_position(cursor.text, cursor.position);
        // Presence is asserted first, so *c.token is only read when a token is expected.
        ASSERT_EQ(token.has_value(), c.token.has_value()) << c.marked;
        if (token) {
            EXPECT_EQ(token->text, *c.token) << c.marked;
        }
    }
}

// The span covers bytes 3 to 7 of "{{#with user}}", the word "with" after "{{#" with an exclusive
// end, and the cursor at its end still selects it.
TEST(CursorToken, BlockNameIsAKeywordTokenOverTheName) {
    const MarkedText cursor = mark_cursor("{{#with^ user}}{{/with}}");
    const std::optional<SyntaxToken> token = token_at_position(cursor.text, cursor.position);
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->kind, SyntaxTokenKind::Keyword);
    EXPECT_EQ(token->span, (Span{3, 7}));
}

TEST(CursorToken, DeepNestingDoesNotExhaustTheStack) {
    const std::string text = testing::nested_template("{{#if a}}", "{{name}}", "{{/if}}");
    // Adding 2 skips the two opening braces, putting the offset on the first letter of the first
    // "{{name}}".
    const std::size_t name_at = text.find("{{name}}") + 2;
    const std::optional<SyntaxToken> token =
        token_at_position(text, lsp::offset_to_position(text, name_at));
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->text, "name");
}

// Both contexts declare "user", and the first context's field wins; the cursor may sit on a later
// path segment, since the field is the struct field the path starts from.
TEST(ResolveField, TheFirstContextsFieldWhereTheBoundStructIsRead) {
    std::vector<project::TemplateContext> contexts(2);
    contexts[0].fields = {{"user", "User", "src/page.rs"}};
    contexts[1].fields = {{"user", "Other", "src/list.rs"}};
    for (const std::string_view marked :
         {"{{user.na^me.first}}", "{{#with user}}{{../user.na^me}}{{/with}}"}) {
        const MarkedText cursor = mark_cursor(marked);
        const std::optional<ResolvedField> resolved =
            resolve_field_at(cursor.text, cursor.position, contexts);
        ASSERT_TRUE(resolved.has_value()) << marked;
        // The result points into the caller's vector rather than at copies, so it stays valid only
        // while that vector does.
        EXPECT_EQ(resolved->context, &contexts[0]);
        EXPECT_EQ(resolved->field, &contexts[0].fields[0]);
    }
    // Refused by the compiler, read from a block's `this`, or a helper's name.
    for (const std::string_view marked :
         {"{{../../us^er}}", "{{#with user}}{{us^er}}{{/with}}", "{{us^er name}}", "{{(us^er)}}"}) {
        // ../../ climbs past the template root, a name inside with is read from the block's value,
        // and a name in helper position, even inside a subexpression, is a helper.
        const MarkedText cursor = mark_cursor(marked);
        EXPECT_FALSE(resolve_field_at(cursor.text, cursor.position, contexts)) << marked;
    }
}

} // namespace
} // namespace corvex::features
