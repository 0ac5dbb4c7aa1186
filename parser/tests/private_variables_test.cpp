/*
 * Checks how private variables such as `@index`, `@key` and `@../index` resolve against the block
 * scopes around them. The first test goes through parse_template and compares its diagnostics as
 * text. The other two call check_private_tokens and check_private_variables directly with a
 * hand-built scope list whose last entry is the innermost scope, so the scope rules can be tested
 * apart from parsing.
 */
#include "syntax_internal.h"
#include "tree_text.h"

#include <gtest/gtest.h>

#include <string>

namespace corvex {
namespace {

using testing::diagnostics_text;

// A template and the exact diagnostics text it must produce, one line per diagnostic; an empty
// string means none.
struct PrivateCase {
    const char* source;
    const char* diagnostics;
};

TEST(PrivateVariables, ResolveAgainstEnclosingEachBlocks) {
    // Spans are byte offsets into the source: in "{{@index}}" the name sits at [2,8). The else
    // branch of an each gives no private variables, but an each nested inside that branch does. An
    // inner each's argument resolves in the outer scope, so `{{#each @index}}` is accepted inside
    // an each and rejected at top level.
    const PrivateCase cases[] = {
        {"{{#each xs}}{{@index}}{{@key}}{{@value}}{{/each}}", ""},
        {"{{#each_ref xs}}{{#if a}}{{#with b}}{{@index}}{{/with}}{{/if}}{{/each_ref}}", ""},
        {"{{@index}}",
         "unknown-private-variable[2,8) `@index` is not available in this block scope\n"},
        {"{{#if a}}{{@index}}{{/if}}",
         "unknown-private-variable[11,17) `@index` is not available in this block scope\n"},
        {"{{#each xs}}{{else}}{{@index}}{{/each}}",
         "unknown-private-variable[22,28) `@index` is not available in this block scope\n"},
        {"{{#each xs}}{{else}}{{#each ys}}{{@index}}{{/each}}{{/each}}", ""},
        {"{{#each xs}}{{#each ys}}{{@../index}}{{/each}}{{/each}}", ""},
        {"{{#each xs}}{{@../index}}{{/each}}",
         "unknown-private-variable[14,23) `@../index` is not available in this block scope\n"},
        {"{{#each xs}}{{else}}{{#each ys}}{{@../key}}{{/each}}{{/each}}",
         "unknown-private-variable[34,41) `@../key` is not available in this block scope\n"},
        {"{{#each xs}}{{@first}} {{@}}{{/each}}",
         "unknown-private-variable[14,20) unknown private variable `@first`\n"
         "unknown-private-variable[25,26) unknown private variable `@`\n"},
        {"{{#each xs}}{{@@index}}{{/each}}{{@@index}}",
         "unknown-private-variable[34,41) `@@index` is not available in this block scope\n"},
        {"{{#each xs}}{{#each @index}}{{/each}}{{/each}}", ""},
        {"{{#each @index}}{{/each}}",
         "unknown-private-variable[8,14) `@index` is not available in this block scope\n"},
        {"{{lookup (f @bogus) @index}}",
         "unknown-private-variable[20,26) `@index` is not available in this block scope\n"},
        {"{{#each xs}}{{else}}{{@index}}{{/each}}{{#each ys}}{{@index}}{{/each}}",
         "unknown-private-variable[22,28) `@index` is not available in this block scope\n"},
    };
    for (const PrivateCase& c : cases) {
        EXPECT_EQ(diagnostics_text(parse_template(c.source).diagnostics), c.diagnostics)
            << c.source;
    }
}

// Called directly, the scope list may hold other blocks, which never count as targets.
TEST(PrivateVariables, CheckTokensSkipsNonEachScopes) {
    const std::string_view text = "@../index @index";
    std::vector<TemplateDiagnostic> none;
    // Tokenizer diagnostics go to a separate vector, so the checked one holds only what
    // check_private_tokens adds; in "@../index @index" the second token spans [10,16).
    const auto tokens = tokenize_tag(text, none, 0, text.size());
    std::vector<TemplateDiagnostic> diagnostics;
    check_private_tokens(tokens, diagnostics, {{true, false}, {false, false}, {true, true}});
    EXPECT_EQ(diagnostics_text(diagnostics),
              "unknown-private-variable[10,16) `@index` is not available in this block scope\n");
    diagnostics.clear();
    // With only the innermost entry's second flag set to false, plain `@index` resolves as well.
    check_private_tokens(tokens, diagnostics, {{true, false}, {false, false}, {true, false}});
    EXPECT_TRUE(diagnostics.empty());
}

TEST(PrivateVariables, CheckVariablesStartsFromTheGivenScopes) {
    const std::string source = "{{@index}}{{#if a}}{{@../index}}{{/if}}";
    const SyntaxTree tree = parse_template(source);
    std::vector<TemplateDiagnostic> diagnostics;
    check_private_variables(tree.nodes, diagnostics,
                            {{true, false}, {false, false}, {true, false}});
    EXPECT_TRUE(diagnostics.empty());
    // The vector is not cleared, but the first call added nothing. So only the top-level `@index`
    // at [2,8) is reported here.
    check_private_variables(tree.nodes, diagnostics, {{true, false}, {true, true}});
    EXPECT_EQ(diagnostics_text(diagnostics),
              "unknown-private-variable[2,8) `@index` is not available in this block scope\n");
}

} // namespace
} // namespace corvex
