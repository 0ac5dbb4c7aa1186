/*
 * Tests the template parser. Most cases parse a source both into a whole tree and through the
 * streaming parser, and both must give the same node text and diagnostics, written in the compact
 * forms of tree_text.h. Other tests drive internal pieces directly: check_close for matching block
 * names, parse_nodes for the tags that stop a branch, and copies of nodes that hold blocks and raw
 * blocks. The deep nesting tests feed DEEP_LEVELS of nested blocks and parentheses, so parsing,
 * scope checking and freeing must not recurse per level.
 */
#include "deep_template.h"
#include "syntax_internal.h"
#include "tree_text.h"

#include <gtest/gtest.h>

#include <string>

namespace corvex {
namespace {

using testing::diagnostics_text;
using testing::nodes_text;

// name labels a failing case; nodes and diagnostics are the expected texts, and the default empty
// diagnostics means the parse must report none.
struct ParseCase {
    const char* name;
    std::string source;
    const char* nodes;
    const char* diagnostics = "";
};

// The top-level nodes that a streaming parse hands over, written as one list.
std::string streamed_text(std::string_view source, std::vector<TemplateDiagnostic>& diagnostics) {
    std::string out;
    // Diagnostics come back as the return value, while nodes arrive in batches through the
    // callback, which fills out by reference during the parse.
    diagnostics = parse_template_streaming(source, [&](const std::vector<Node>& nodes) {
        // Batches are joined with one space, the separator the expected texts use between nodes,
        // so a parse split into several batches still reads as one list.
        out += testing::cat(out.empty() ? "" : " ", nodes_text(source, nodes));
    });
    return out;
}

// The tree, and the same nodes and diagnostics from the streaming parse.
void expect_parse(const ParseCase& c) {
    const SyntaxTree tree = parse_template(c.source);
    // Data pointers are compared, not text: the tree's source must view the caller's string, not a
    // copy of it.
    EXPECT_EQ(tree.source.data(), c.source.data()) << c.name;
    EXPECT_EQ(nodes_text(c.source, tree.nodes), c.nodes) << c.name;
    EXPECT_EQ(diagnostics_text(tree.diagnostics), c.diagnostics) << c.name;
    std::vector<TemplateDiagnostic> streamed;
    // Every case also runs the streaming parse, which checks that batching changes neither the
    // nodes nor the diagnostics or their order.
    EXPECT_EQ(streamed_text(c.source, streamed), c.nodes) << c.name;
    EXPECT_EQ(diagnostics_text(streamed), c.diagnostics) << c.name;
}

// Node forms: T text, C comment, E expression (E3 triple braces, c = content span), B block,
// R raw block, I invalid; see tree_text.h.
TEST(ParseTemplate, TextExpressionsAndComments) {
    // Spans are half-open byte ranges: in "{{ x }}" the node covers [0,7) and its content c[3,4)
    // covers only the x. A blank tag gets a zero-width content span at [2,2), or after the tilde
    // at [3,3), and its diagnostic sits there. Inside triple braces `else` is still a keyword, but
    // `#if`, `/if` and `!x` stay plain paths, so no block or comment starts there.
    const ParseCase cases[] = {
        {"empty", "", ""},
        {"plain text", "plain", "T[0,5)"},
        {"expressions", "{{ x }}{{{ y }}}", "E[0,7)c[3,4){P'x'} E3[7,16)c[11,12){P'y'}"},
        {"empty tag", "{{}}", "E[0,4)c[2,2){}",
         "invalid-token[2,2) expression must contain a value or helper\n"},
        {"blank tag", "{{   }}", "E[0,7)c[2,2){}",
         "invalid-token[2,2) expression must contain a value or helper\n"},
        {"lone tilde", "{{~}}", "E[0,5)c[3,3){}",
         "invalid-token[3,3) expression must contain a value or helper\n"},
        {"tildes trimmed", "a {{~ x ~}} b", "T[0,2) E[2,11)c[6,7){P'x'} T[11,13)"},
        {"long comment spans lines", "{{!-- a }}\n b --}}", "C[0,18)' a }}\n b '"},
        {"short comment", "{{! x }}", "C[0,8)' x'"},
        {"overlapping comment markers", "{{!--}}{{!---}}", "C[0,7)'' C[7,15)''"},
        {"tilde before long comment", "{{~!-- a --}}", "C[0,13)' a '"},
        {"triple braces are always expressions", "{{{else}}}{{{#if a}}}{{{/if}}}{{{!x}}}",
         "E3[0,10)c[3,7){K'else'} E3[10,21)c[13,18){P'#if' P'a'} E3[21,30)c[24,27){P'/if'} "
         "E3[30,38)c[33,35){P'!x'}"},
        {"else with more words", "{{else if x}}", "E[0,13)c[2,11){K'else' P'if' P'x'}"},
        {"tokenizer diagnostics", "{{f \"a}}", "E[0,8)c[2,6){P'f' S'\"a'}",
         "unterminated-string[4,6) string literal is missing its closing quote\n"},
    };
    for (const ParseCase& c : cases) {
        expect_parse(c);
    }
}

TEST(ParseTemplate, UnclosedTagsAndEscapes) {
    // A line feed before `}}` leaves an ordinary tag unclosed: in "a{{b\n}}c" the invalid node is
    // I[1,4) and text resumes at the line feed, so a tag on the next line still parses. An escaped
    // tag leaves its backslash and its delimiters outside every node. A raw block closes only on a
    // matching closer; with "/ raw" its content runs to the end of the source.
    const ParseCase cases[] = {
        {"closer on next line", "a{{b\n}}c", "T[0,1) I[1,4) T[4,8)",
         "unclosed-expression[1,4) expression is missing its closing delimiter\n"},
        {"unclosed at end", "a {{b", "T[0,2) I[2,5)",
         "unclosed-expression[2,5) expression is missing its closing delimiter\n"},
        {"short comment across lines", "{{! x\n}}", "I[0,5) T[5,8)",
         "unclosed-expression[0,5) expression is missing its closing delimiter\n"},
        {"later tag still closes", "{{a\n{{b}}", "I[0,3) T[3,4) E[4,9)c[6,7){P'b'}",
         "unclosed-expression[0,3) expression is missing its closing delimiter\n"},
        {"unclosed triple then triple", "{{{a\n{{{b}}}", "I[0,4) T[4,5) E3[5,12)c[8,9){P'b'}",
         "unclosed-expression[0,4) expression is missing its closing delimiter\n"},
        {"unclosed long comments", "{{!-- a\n{{!-- b\n", "I[0,7) T[7,8) I[8,15) T[15,16)",
         "unclosed-expression[0,7) expression is missing its closing delimiter\n"
         "unclosed-expression[8,15) expression is missing its closing delimiter\n"},
        {"escaped tag", "a\\{{b}}c", "T[0,1) T[4,5) T[7,8)"},
        {"escaped empty tag", "\\{{}}", ""},
        {"escape reaches across lines", "\\{{a\n\\{{b}}", "T[3,9)"},
        {"escape without closer", "a\\{{b\nc", "T[0,2) I[2,5) T[5,7)",
         "unclosed-expression[2,5) expression is missing its closing delimiter\n"},
        {"escapes without closers", "\\{{a\n\\{{b\n", "T[0,1) I[1,4) T[4,6) I[6,9) T[9,10)",
         "unclosed-expression[1,4) expression is missing its closing delimiter\n"
         "unclosed-expression[6,9) expression is missing its closing delimiter\n"},
        {"raw block keeps tags", "{{{{raw}}}}{{x}}{{{{/raw}}}}",
         "R[0,28)'raw' open[0,11) content[11,16) close[16,28)"},
        {"raw block without closing tag", "{{{{ raw }}}}{{x}}{{{{/ raw}}}}",
         "R[0,31)'raw' open[0,13) content[13,31)",
         "unclosed-block[0,13) raw block `raw` is missing its closing block\n"},
        {"raw opener without closer", "a{{{{raw\n{{x}}", "T[0,1) I[1,14)",
         "unclosed-expression[1,14) expression is missing its closing delimiter\n"},
    };
    for (const ParseCase& c : cases) {
        expect_parse(c);
    }
}

TEST(ParseTemplate, Blocks) {
    // An unclosed block ends at its last child and is reported at a zero-width span at the end of
    // the source, innermost block first. Its else branch does not widen it, as B[0,9) shows.
    // Mismatch diagnostics point at the name inside the closing tag. A second else ends the block,
    // so the text after it and `{{/if}}` become top-level.
    const ParseCase cases[] = {
        {"if with else", "{{#if a}}x{{else}}y{{/if}}",
         "B[0,26) if[3,5) (P'a') open[0,9)c[3,7) {T[9,10)} else[10,18){T[18,19)} close[19,26)"},
        {"tildes and spaces", "{{~# each xs ~}}{{~/ each extra~}}{{~ else ~}}",
         "B[0,34) each[5,9) (P'xs') open[0,16)c[4,12) {} close[16,34)",
         "unexpected-else[34,46) `else` is only valid inside a block\n"},
        {"alias", "{{#each xs as |item|}}{{/each}}",
         "B[0,31) each[3,7) (P'xs' K'as' |'|' P'item' |'|') alias P'item' open[0,22)c[3,20) {} "
         "close[22,31)"},
        {"as last", "{{#each xs as}}{{/each}}",
         "B[0,24) each[3,7) (P'xs' K'as') open[0,15)c[3,13) {} close[15,24)"},
        {"as before pipes only", "{{#each xs as | |}}{{/each}}",
         "B[0,28) each[3,7) (P'xs' K'as' |'|' |'|') open[0,19)c[3,17) {} close[19,28)"},
        {"unclosed after text", "{{#if a}}x", "B[0,10) if[3,5) (P'a') open[0,9)c[3,7) {T[9,10)}",
         "unclosed-block[10,10) block `if` is missing `{{/if}}`\n"},
        {"unclosed after tag", "{{#if a}}{{x}}",
         "B[0,14) if[3,5) (P'a') open[0,9)c[3,7) {E[9,14)c[11,12){P'x'}}",
         "unclosed-block[14,14) block `if` is missing `{{/if}}`\n"},
        {"unclosed and empty; else does not extend", "{{#if a}}{{else}}x",
         "B[0,9) if[3,5) (P'a') open[0,9)c[3,7) {} else[9,17){T[17,18)}",
         "unclosed-block[18,18) block `if` is missing `{{/if}}`\n"},
        {"nested unclosed: inner first", "{{#each a}}{{#if b}}",
         "B[0,20) each[3,7) (P'a') open[0,11)c[3,9) {B[11,20) if[14,16) (P'b') "
         "open[11,20)c[14,18) {}}",
         "unclosed-block[20,20) block `if` is missing `{{/if}}`\n"
         "unclosed-block[20,20) block `each` is missing `{{/each}}`\n"},
        {"nested with siblings in both branches",
         "{{#if a}}x{{#if b}}y{{else}}z{{/if}}w{{else}}v{{/if}}u",
         "B[0,53) if[3,5) (P'a') open[0,9)c[3,7) {T[9,10) B[10,36) if[13,15) (P'b') "
         "open[10,19)c[13,17) {T[19,20)} else[20,28){T[28,29)} close[29,36) T[36,37)} "
         "else[37,45){T[45,46)} close[46,53) T[53,54)"},
        {"mismatched close", "{{#each a}}{{/with}}", "B[0,11) each[3,7) (P'a') open[0,11)c[3,9) {}",
         "mismatched-block[14,18) expected closing block `each`, found `with`\n"},
        {"crossed closes", "{{#each xs}}{{#if a}}{{/each}}{{/if}}",
         "B[0,21) each[3,7) (P'xs') open[0,12)c[3,10) {B[12,21) if[15,17) (P'a') "
         "open[12,21)c[15,19) {}}",
         "mismatched-block[24,28) expected closing block `if`, found `each`\n"
         "mismatched-block[33,35) expected closing block `each`, found `if`\n"},
        {"mismatch in else branch", "{{#if a}}{{else}}{{/each}}",
         "B[0,9) if[3,5) (P'a') open[0,9)c[3,7) {} else[9,17){}",
         "mismatched-block[20,24) expected closing block `if`, found `each`\n"},
        {"duplicate else", "{{#if a}}1{{else}}2{{else}}3{{/if}}",
         "B[0,10) if[3,5) (P'a') open[0,9)c[3,7) {T[9,10)} else[10,18){T[18,19)} T[27,28)",
         "duplicate-else[19,27) block `if` has more than one `else` branch\n"
         "mismatched-block[31,33) closing block `if` has no matching opening block\n"},
        {"stray close", "{{/each}}", "",
         "mismatched-block[3,7) closing block `each` has no matching opening block\n"},
        {"empty close name", "{{#if a}}{{/}}", "B[0,9) if[3,5) (P'a') open[0,9)c[3,7) {}",
         "mismatched-block[12,12) expected closing block `if`, found ``\n"},
        {"only hash", "{{#}}", "B[0,5) [3,3) () open[0,5)c[3,3) {}",
         "invalid-token[3,3) block helper name is missing\n"
         "invalid-helper-arguments[3,3) block helper `` expects an argument\n"
         "unclosed-block[5,5) block `` is missing `{{/}}`\n"},
        {"no argument", "{{# each}}{{/each}}",
         "B[0,19) each[4,8) () open[0,10)c[3,8) {} close[10,19)",
         "invalid-helper-arguments[4,8) block helper `each` expects an argument\n"},
        {"opening tag diagnostics come first", "{{#each (\"a}}{{@x}}",
         "B[0,19) each[3,7) (X'(\"a') open[0,13)c[3,11) {E[13,19)c[15,17){V'@x'}}",
         "unmatched-subexpression[8,11) subexpression is missing `)`\n"
         "unclosed-block[19,19) block `each` is missing `{{/each}}`\n"
         "unknown-private-variable[15,17) unknown private variable `@x`\n"},
    };
    for (const ParseCase& c : cases) {
        expect_parse(c);
    }
}

// Names match once one `_ref` suffix is dropped from either side, and `if_some` matches `if`.
// Matching is case-sensitive, and `each_ref_ref` does not match `each`.
TEST(CheckClose, RefSuffixAndIfSomeCloseEachOther) {
    const struct {
        const char* open;
        const char* close;
        bool closes;
    } cases[] = {
        {"if", "if", true},          {"if_some_ref", "if", true}, {"if", "if_some", true},
        {"each", "each_ref", true},  {"with_ref", "with", true},  {"foo", "foo_ref", true},
        {"each", "with", false},     {"if", "unless", false},     {"each_ref_ref", "each", false},
        {"if_ref", "if_some", true}, {"If", "if", false},
    };
    for (const auto& c : cases) {
        std::vector<TemplateDiagnostic> diagnostics;
        // The fourth argument is the closing name's span, where a mismatch is reported as [5,7).
        // The fifth is the closing tag's span, which is returned as {2,9} on a match.
        const auto span = check_close(diagnostics, c.open, c.close, {5, 7}, {2, 9});
        EXPECT_EQ(span.has_value(), c.closes) << c.open << " " << c.close;
        if (c.closes) {
            EXPECT_EQ(*span, (Span{2, 9}));
            EXPECT_TRUE(diagnostics.empty());
        } else {
            EXPECT_EQ(diagnostics_text(diagnostics),
                      testing::cat("mismatched-block[5,7) expected closing block `", c.open,
                                   "`, found `", c.close, "`\n"));
        }
    }
}

// A branch parsed on its own stops at the else or closing tag that ends it, past that tag.
TEST(ParseNodes, StopsAtElseAndCloseTags) {
    // Offsets: the if block is [1,17), `{{else}}` is [17,25), "b" is at 25, `{{/ each}}` is
    // [26,36) with its name at [30,34), and "c" is at 36.
    const std::string source = "a{{#if x}}{{/if}}{{else}}b{{/ each}}c";
    SyntaxParser parser;
    parser.source = source;
    // The nested if takes its own closing tag. The call stops at the else and leaves parser.offset
    // just past it, where the next call picks up.
    ParsedNodes first = parse_nodes(parser, "each");
    EXPECT_EQ(nodes_text(source, first.nodes),
              "T[0,1) B[1,17) if[4,6) (P'x') open[1,10)c[4,8) {} close[10,17)");
    EXPECT_EQ(first.stop.kind, ParseStop::Kind::Else);
    EXPECT_EQ(first.stop.tag_span, (Span{17, 25}));
    EXPECT_EQ(parser.offset, 25u);
    ParsedNodes second = parse_nodes(parser, "each");
    EXPECT_EQ(nodes_text(source, second.nodes), "T[25,26)");
    EXPECT_EQ(second.stop.kind, ParseStop::Kind::Close);
    EXPECT_EQ(second.stop.name, "each");
    EXPECT_EQ(second.stop.name_span, (Span{30, 34}));
    EXPECT_EQ(second.stop.tag_span, (Span{26, 36}));
    // The last call reads the remaining "c" and stops with kind End.
    ParsedNodes third = parse_nodes(parser, std::nullopt);
    EXPECT_EQ(third.stop.kind, ParseStop::Kind::End);
    EXPECT_EQ(nodes_text(source, third.nodes), "T[36,37)");
    EXPECT_TRUE(parser.diagnostics.empty());
}

// Many batches: stray tags and private variables between and inside them keep their order.
TEST(ParseTemplate, StreamingMatchesTheTreeAcrossBatches) {
    // Each of the 150 lines has a top-level `@index`. At some values of i it also has a `{{/if}}`
    // in place of the each closer (i % 7), an extra else (i % 11) or an extra `{{/each}}` (i %
    // 13); at i = 0 all three apply. The unclosed if at the end adds a diagnostic at the last
    // byte.
    std::string source;
    for (int i = 0; i < 150; ++i) {
        source += testing::cat("a {{x}} {{@index}} {{#each xs}}{{@index}}{{else}}{{@key}}",
                               i % 7 == 0 ? "{{/if}}" : "{{/each}}", i % 11 == 0 ? "{{else}}" : "",
                               i % 13 == 0 ? "{{/each}}" : "", "{{! c }}\n");
    }
    source += "{{#if open}}unclosed";
    const SyntaxTree tree = parse_template(source);
    // With over 200 top-level nodes to hand over, diagnostics from across the whole source must
    // still come out in the tree's order.
    ASSERT_GT(tree.nodes.size(), 200u);
    std::vector<TemplateDiagnostic> streamed;
    EXPECT_EQ(streamed_text(source, streamed), nodes_text(source, tree.nodes));
    EXPECT_EQ(diagnostics_text(streamed), diagnostics_text(tree.diagnostics));
}

// Blocks and raw blocks are held out of line: a copied tree must own its records.
TEST(ParseTemplate, CopiedNodesAreIndependent) {
    const std::string source = "{{#if a}}x{{else}}y{{/if}}{{{{raw}}}}z{{{{/raw}}}}";
    const SyntaxTree tree = parse_template(source);
    const std::string expected = nodes_text(source, tree.nodes);
    ASSERT_NE(as_raw(tree.nodes.back()), nullptr);
    std::vector<Node> copy = tree.nodes;
    EXPECT_EQ(nodes_text(source, copy), expected);
    // The copy's block loses its children, and its raw node is then overwritten by that block; the
    // original tree's text must stay as it was.
    as_block(copy.front())->children.clear();
    copy.back() = copy.front();
    EXPECT_EQ(as_raw(copy.back()), nullptr);
    EXPECT_EQ(nodes_text(source, tree.nodes), expected);
    // Copy-assigning over the changed vector brings back the original text.
    copy = tree.nodes;
    EXPECT_EQ(nodes_text(source, copy), expected);
}

const std::size_t DEEP = testing::DEEP_LEVELS;

// Nesting comes from the input, so parsing, checking and freeing must not recurse per level.
TEST(DeepNesting, ClosedBlocksParseCheckAndFree) {
    // DEEP each openers, then `{{@index}}{{@../index}}`, then as many closers. `@../index` is
    // accepted because an each lies one level up.
    const std::string source =
        testing::nested_template("{{#each a}}", "{{@index}}{{@../index}}", "{{/each}}");
    SyntaxTree tree = parse_template(source);
    EXPECT_TRUE(tree.diagnostics.empty());
    std::size_t depth = 0;
    const std::vector<Node>* level = &tree.nodes;
    // Walks down one block per level, iteratively. At each level the only node is the block, and
    // the innermost children are the two expressions.
    while (level->size() == 1 && as_block(level->front()) != nullptr) {
        const BlockNode& block = *as_block(level->front());
        EXPECT_TRUE(block.close_span.has_value());
        level = &block.children;
        ++depth;
    }
    EXPECT_EQ(depth, DEEP);
    EXPECT_EQ(level->size(), 2u);
    // Moving the root into a lone Node makes that Node's destructor free the whole subtree, apart
    // from the vector.
    Node copy = std::move(tree.nodes.front()); // a lone node frees its subtree too
    tree.nodes.clear();
}

TEST(DeepNesting, UnclosedBlocksReportInnermostFirst) {
    // Nothing closes, so there are DEEP unclosed-block diagnostics plus one for `@index`, which
    // has no each around it.
    const std::string source = testing::nested_template("{{#if a}}", "{{@index}}", "");
    const SyntaxTree tree = parse_template(source);
    ASSERT_EQ(tree.diagnostics.size(), DEEP + 1);
    // The innermost block is reported first, at a zero-width span at the end of the source, and
    // the private-variable diagnostic comes last.
    EXPECT_EQ(tree.diagnostics.front().span, (Span{source.size(), source.size()}));
    EXPECT_EQ(tree.diagnostics.back().message, "`@index` is not available in this block scope");
    EXPECT_EQ(tree.nodes.front().span, (Span{0, source.size()}));
}

TEST(DeepNesting, ElseBranchesAndParentheses) {
    // Each level opens the next if inside the else branch of the one before.
    const std::string blocks = testing::nested_template("{{#if a}}{{else}}", "", "{{/if}}");
    EXPECT_TRUE(parse_template(blocks).diagnostics.empty());
    const std::string parens =
        testing::cat("{{f ", testing::nested_template("(", "@index", ")"), "}}");
    const SyntaxTree tree = parse_template(parens);
    EXPECT_TRUE(tree.diagnostics.empty());
    const auto& expression = std::get<ExpressionNode>(tree.nodes.front().kind);
    ASSERT_EQ(expression.tokens.size(), 2u);
    EXPECT_EQ(expression.tokens[1].kind, SyntaxTokenKind::SubExpression);
    // The outer parenthesis starts at byte 4 and covers 2 * DEEP bytes of parentheses plus 6 for
    // `@index`; with one level it would be [4,12).
    EXPECT_EQ(expression.tokens[1].span, (Span{4, 4 + 2 * DEEP + 6}));
}

} // namespace
} // namespace corvex
