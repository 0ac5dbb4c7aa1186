// Hover: field hovers before built-in hovers, and the range they cover.
#include "hover.h"

#include "cursor_marker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvex::features {
namespace {

// Both contexts define `user`, with different types. Answers name `Page.user`, so the earlier
// context's field is taken, while `items` exists only in List. Page's field named `with` checks
// that a field cannot hide a block name.
std::vector<project::TemplateContext> page_and_list() {
    project::TemplateContext page;
    page.name = "Page";
    page.fields = {{"user", "User", "src/page.rs"}, {"with", "bool", "src/page.rs"}};
    project::TemplateContext list;
    list.name = "List";
    list.fields = {{"user", "Other", "src/list.rs"}, {"items", "Vec<Item>", "src/list.rs"}};
    return {page, list};
}

TEST(Hover, FieldHoverBeforeBuiltinHover) {
    const std::vector<project::TemplateContext> contexts = page_and_list();
    const std::string page_user = "**`Page.user`**\n\nRust type: `User`";
    struct Case {
        std::string_view marked;
        std::optional<std::string> value;
    };
    // `../user` inside one block climbs to the bound struct; `../../user` climbs past it and is
    // refused. Inside `with`, a bare name reads the block's context, not a field. The argument of
    // an `each` tag, a close tag's name, a path after `this`, a name no context defines and an
    // empty text all give no hover.
    const Case cases[] = {
        {"{{user.na^me}}", page_user},
        {"{{#with x}}{{^../user}}{{/with}}", page_user},
        // Where the compiler does not read the bound struct: refused, a block's `this`.
        {"{{^../../user}}", std::nullopt},
        {"{{#with x}}{{us^er}}{{/with}}", std::nullopt},
        {"{{lookup us^er 1}}", page_user},
        {"{{it^ems}}", "**`List.items`**\n\nRust type: `Vec<Item>`"},
        // A block's name is never read as a field: a field of that name does not hide it.
        {"{{#wi^th x}}x{{/with}}", "**`with`**\n\nUse a value as the current template context."},
        {"{{wi^th}}", "**`Page.with`**\n\nRust type: `bool`"},
        // The alias is not bound in the else branch: the name is the context's field.
        {"{{#each items as |user|}}{{else}}{{us^er}}{{/each}}", page_user},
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
        const std::optional<lsp::Hover> hover =
            handle_hover(cursor.text, cursor.position, contexts);
        // Presence is compared first, so the value is read only when both sides have one.
        ASSERT_EQ(hover.has_value(), c.value.has_value()) << c.marked;
        if (hover) {
            EXPECT_EQ(hover->contents.kind, "markdown");
            EXPECT_EQ(hover->contents.value, *c.value) << c.marked;
        }
    }
}

TEST(Hover, RangeCoversTheWholeToken) {
    const std::vector<project::TemplateContext> contexts = page_and_list();
    struct Case {
        std::string_view marked;
        lsp::Range range;
    };
    const Case cases[] = {
        {"x\n{{user.na^me}}", lsp::Range{{1, 2}, {1, 11}}},
        {"{{#each items}}{{@in^dex}}{{/each}}", lsp::Range{{0, 17}, {0, 23}}},
        {"{{#wi^th x}}x{{/with}}", lsp::Range{{0, 3}, {0, 7}}},
    };
    for (const Case& c : cases) {
        const MarkedText cursor = mark_cursor(c.marked);
        const std::optional<lsp::Hover> hover =
            handle_hover(cursor.text, cursor.position, contexts);
        ASSERT_TRUE(hover.has_value()) << c.marked;
        EXPECT_EQ(hover->range, c.range) << c.marked;
    }
}

} // namespace
} // namespace corvex::features
