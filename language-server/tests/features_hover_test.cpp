// The cursor token and what it resolves to: field hovers, built-in hovers and
// signature help.
#include "features/cursor_token.h"
#include "features/hover.h"
#include "features/signature_help.h"

#include "cursor_marker.h"
#include "deep_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvex::server {
namespace {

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
        ASSERT_EQ(token.has_value(), c.token.has_value()) << c.marked;
        if (token) {
            EXPECT_EQ(token->text, *c.token) << c.marked;
        }
    }
}

TEST(CursorToken, BlockNameIsAKeywordTokenOverTheName) {
    const MarkedText cursor = mark_cursor("{{#with^ user}}{{/with}}");
    const std::optional<SyntaxToken> token = token_at_position(cursor.text, cursor.position);
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->kind, SyntaxTokenKind::Keyword);
    EXPECT_EQ(token->span, (Span{3, 7}));
}

TEST(CursorToken, DeepNestingDoesNotExhaustTheStack) {
    const std::string text = testing::nested_template("{{#if a}}", "{{name}}", "{{/if}}");
    const std::size_t name_at = text.find("{{name}}") + 2;
    const std::optional<SyntaxToken> token =
        token_at_position(text, offset_to_position(text, name_at));
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->text, "name");
}

std::vector<TemplateContext> page_and_list() {
    TemplateContext page;
    page.name = "Page";
    page.fields = {{"user", "User", "src/page.rs"}, {"with", "bool", "src/page.rs"}};
    TemplateContext list;
    list.name = "List";
    list.fields = {{"user", "Other", "src/list.rs"}, {"items", "Vec<Item>", "src/list.rs"}};
    return {page, list};
}

TEST(Hover, FieldHoverBeforeBuiltinHover) {
    const std::vector<TemplateContext> contexts = page_and_list();
    const std::string page_user = "**`Page.user`**\n\nRust type: `User`";
    struct Case {
        std::string_view marked;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"{{user.na^me}}", page_user},
        {"{{^../../user}}", page_user},
        {"{{lookup us^er 1}}", page_user},
        {"{{it^ems}}", "**`List.items`**\n\nRust type: `Vec<Item>`"},
        {"{{#wi^th x}}x{{/with}}", "**`Page.with`**\n\nRust type: `bool`"},
        {"{{#ea^ch items}}x{{/each}}",
         "**`each`**\n\nIterate over a value, with an optional empty branch."},
        {"{{#each it^ems}}x{{/each}}", std::nullopt},
        {"{{#each items}}x{{/ea^ch}}", std::nullopt},
        {"{{th^is}}", "**`this`**\n\nThe current block context."},
        {"{{this.na^me}}", std::nullopt},
        {"{{#each items}}{{@in^dex}}{{/each}}",
         "**`@index`**\n\nZero-based index in the nearest `each` block."},
        {"{{#each items}}{{@key^}}{{/each}}",
         "**`@key`**\n\nFirst member of a pair-like item in an `each` block."},
        {"{{#each items}}{{^@value}}{{/each}}",
         "**`@value`**\n\nSecond member of a pair-like item in an `each` block."},
        {"{{try_look^up m k}}", "**`try_lookup`**\n\nLook up a value with `map.get(key)`."},
        {"{{form^at \"{}\" x}}", "**`format`**\n\nRender a value with a Rust format specifier."},
        {"{{|^}}", std::nullopt},
        {"{{na^me}}", std::nullopt},
        {"^", std::nullopt},
    };
    for (const Case& c : cases) {
        const MarkedText cursor = mark_cursor(c.marked);
        const std::optional<Hover> hover = handle_hover(cursor.text, cursor.position, contexts);
        ASSERT_EQ(hover.has_value(), c.value.has_value()) << c.marked;
        if (hover) {
            EXPECT_EQ(hover->contents.kind, "markdown");
            EXPECT_EQ(hover->contents.value, *c.value) << c.marked;
        }
    }
}

TEST(Hover, RangeCoversTheWholeToken) {
    const std::vector<TemplateContext> contexts = page_and_list();
    struct Case {
        std::string_view marked;
        Range range;
    };
    const Case cases[] = {
        {"x\n{{user.na^me}}", Range{{1, 2}, {1, 11}}},
        {"{{#each items}}{{@in^dex}}{{/each}}", Range{{0, 17}, {0, 23}}},
        {"{{#wi^th x}}x{{/with}}", Range{{0, 3}, {0, 7}}},
    };
    for (const Case& c : cases) {
        const MarkedText cursor = mark_cursor(c.marked);
        const std::optional<Hover> hover = handle_hover(cursor.text, cursor.position, contexts);
        ASSERT_TRUE(hover.has_value()) << c.marked;
        EXPECT_EQ(hover->range, c.range) << c.marked;
    }
}

TEST(ResolveField, StripsParentPrefixesAndTakesTheFirstSegment) {
    const std::vector<TemplateContext> contexts = page_and_list();
    const MarkedText cursor = mark_cursor("{{../../user.na^me.first}}");
    const std::optional<ResolvedField> resolved =
        resolve_field_at(cursor.text, cursor.position, contexts);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->context, &contexts[0]);
    EXPECT_EQ(resolved->field, &contexts[0].fields[0]);
}

TEST(SignatureHelp, OnlyOnABuiltinHelperName) {
    struct Case {
        std::string_view marked;
        std::optional<std::string_view> label;
    };
    const Case cases[] = {
        {"{{look^up map key}}", "lookup values index"},
        {"{{lookup^ map key}}", "lookup values index"},
        {"{{lookup ^map key}}", std::nullopt},
        {"{{#each (try_look^up m k)}}{{/each}}", std::nullopt},
        {"{{try_lookup^ m k}}", "try_lookup map key"},
        {"{{for^mat \"{:>4}\" n}}", "format \"{specifier}\" value"},
        {"{{lookups^}}", std::nullopt},
        {"^", std::nullopt},
    };
    for (const Case& c : cases) {
        const MarkedText cursor = mark_cursor(c.marked);
        const std::optional<SignatureHelp> help = signature_help(cursor.text, cursor.position);
        ASSERT_EQ(help.has_value(), c.label.has_value()) << c.marked;
        if (help) {
            ASSERT_EQ(help->signatures.size(), 1u);
            EXPECT_EQ(help->signatures[0].label, *c.label) << c.marked;
        }
    }
    const MarkedText cursor = mark_cursor("{{look^up map key}}");
    EXPECT_EQ(to_json(*signature_help(cursor.text, cursor.position)),
              nlohmann::json::parse(R"({"activeSignature": 0, "signatures": [
                  {"documentation": "Index a value with `values[index]`.",
                   "label": "lookup values index"}]})"));
}

} // namespace
} // namespace corvex::server
