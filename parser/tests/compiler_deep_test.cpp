#include "corvex/compiler.h"

#include "deep_template.h"

#include <gtest/gtest.h>

#include <string>

namespace corvex {
namespace {

// Nesting depth comes from the input: none of these may overflow the stack.
TEST(CompileDeepNesting, HundredThousandNestedBlocks) {
    constexpr std::size_t DEPTH = testing::DEEP_LEVELS;
    const Compiler compiler = new_compiler(CompilerOptions{"f", "self"}, default_block_helpers());
    const std::string innermost = std::to_string(DEPTH);
    const std::string html = "::corvex::AsDisplayHtml::as_display_html(&";
    struct Case {
        std::string open, inner, close, inner_code;
    };
    const Case cases[] = {
        // Every value passes down through all the scopes without a local.
        {"{{#if a}}", "x", "{{/if}}", "write!(f, \"x\")?;"},
        {"{{#each a}}", "{{@index}}", "{{/each}}", html + "_index_" + innermost + ")"},
        // Every value resolves below all the aliases; the innermost else
        // branch sees the alias of the block around it.
        {"{{#with a as |b|}}", "{{b}}", "{{/with}}", html + "b_" + innermost + ")"},
        {"{{#if_some_ref a as |b|}}", "{{b}}{{else}}{{b}}", "{{/if_some_ref}}",
         html + "b_" + innermost + "))?;}else{write!(f, \"{}\", " + html + "b_" +
             std::to_string(DEPTH - 1) + "))?;}"},
    };
    for (const Case& c : cases) {
        auto code = compile(compiler, testing::nested_template(c.open, c.inner, c.close));
        ASSERT_TRUE(code) << code.error().message;
        EXPECT_NE(code->find(c.inner_code), std::string::npos) << c.open;
    }
}

TEST(CompileDeepNesting, LongChainsOfSubExpressions) {
    constexpr std::size_t DEPTH = testing::DEEP_LEVELS;
    const Compiler compiler = new_compiler(CompilerOptions{"f", "self"}, default_block_helpers());
    const std::string text = "{{" + testing::nested_template("f (", "x", ")") + "}}";
    auto code = compile(compiler, text);
    ASSERT_TRUE(code) << code.error().message;
    EXPECT_TRUE(code->ends_with("f(self.x" + std::string(DEPTH, ')') + "))?;"));

    // Unbalanced at the deepest point: an error, not a crash.
    const std::string broken = "{{#each xs}}{{" +
                               testing::nested_template("(lookup a ", "(lookup b)", ")") +
                               "}}{{/each}}";
    auto failed = compile(compiler, broken);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("lookup expects 2 arguments near "))
        << failed.error().message.substr(0, 80);
}

} // namespace
} // namespace corvex
