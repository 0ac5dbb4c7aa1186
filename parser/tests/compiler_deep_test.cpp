#include "corvex/compiler.h"

#include <gtest/gtest.h>

#include <string>

namespace corvex {
namespace {

// Nesting depth comes from the input: none of these may overflow the stack.
TEST(CompileDeepNesting, HundredThousandNestedBlocks) {
    constexpr int DEPTH = 100000;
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
        std::string text;
        for (int i = 0; i < DEPTH; ++i) {
            text += c.open;
        }
        text += c.inner;
        for (int i = 0; i < DEPTH; ++i) {
            text += c.close;
        }
        auto code = compile(compiler, text);
        ASSERT_TRUE(code) << code.error().message;
        EXPECT_NE(code->find(c.inner_code), std::string::npos) << c.open;
    }
}

TEST(CompileDeepNesting, LongChainsOfSubExpressions) {
    constexpr int DEPTH = 100000;
    const Compiler compiler = new_compiler(CompilerOptions{"f", "self"}, default_block_helpers());
    std::string text = "{{";
    for (int i = 0; i < DEPTH; ++i) {
        text += "f (";
    }
    text += "x";
    text += std::string(DEPTH, ')');
    text += "}}";
    auto code = compile(compiler, text);
    ASSERT_TRUE(code) << code.error().message;
    EXPECT_TRUE(code->ends_with("f(self.x" + std::string(DEPTH, ')') + "))?;"));

    // Unbalanced at the deepest point: an error, not a crash.
    std::string broken = "{{#each xs}}{{";
    for (int i = 0; i < DEPTH; ++i) {
        broken += "(lookup a ";
    }
    broken += "(lookup b)" + std::string(DEPTH, ')') + "}}{{/each}}";
    auto failed = compile(compiler, broken);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with("lookup expects 2 arguments near "))
        << failed.error().message.substr(0, 80);
}

} // namespace
} // namespace corvex
