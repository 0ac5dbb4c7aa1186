/*
 * Checks the template compiler by comparing the Rust code it generates, or its error text, with
 * fixed strings. Most tests pass template text through `compiled`, which builds a fresh compiler
 * for each call with the formatter named f and the root self. The Scopes fixture instead drives
 * compile_expression over a scope stack built by hand, testing path resolution, aliases, private
 * variables and the helper map without any template around them. CustomBlock and the last test
 * show how a registry mixes a caller's block helper with the built-ins.
 */
#include "block.h"
#include "compiler.h"

#include <gtest/gtest.h>

#include <string>

namespace corvex {
namespace {

// The generated code, or "error: " and the message.
std::string compiled(std::string_view text) {
    // A new compiler per template keeps the cases independent; the default registry holds the
    // eight built-in block helpers the cases use by name.
    const Compiler compiler = new_compiler(CompilerOptions{"f", "self"}, default_block_helpers());
    auto code = compile(compiler, text);
    // Errors go through template_error_text, so syntax diagnostics appear with their kind and byte
    // range, as SyntaxErrorsReportTheFirstDiagnostic shows.
    return code ? *code : "error: " + std::string(template_error_text(code.error()));
}

struct Case {
    std::string text;
    std::string expected;
};

// Reports each failing case with its template and moves on, so a single run lists every mismatch.
void expect_cases(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(compiled(c.text), c.expected) << "template: " << c.text;
    }
}

// Adjacent text and expressions merge into one write! whose format string holds a {} for each
// expression. Double braces escape through AsDisplayHtml and triple braces use AsDisplay. Braces
// in text are doubled and quotes and backslashes escaped to fit a Rust format string, raw-block
// content is written as text, and lookup with no arguments falls back to the plain path
// self.lookup.
TEST(Compile, WritesTextAndExpressions) {
    expect_cases({
        {"Hi {{name}}!",
         R"(write!(f, "Hi {}!", ::corvex::AsDisplayHtml::as_display_html(&self.name))?;)"},
        {"{{{body}}}", R"(write!(f, "{}", ::corvex::AsDisplay::as_display(&self.body))?;)"},
        {"", ""},
        {"{{! note }}", ""},
        {R"(a "b" {c} \d)", R"(write!(f, "a \"b\" {{c}} \\d")?;)"},
        {"a\nb", "write!(f, \"a\nb\")?;"},
        {"{{{{raw}}}}{{x}}{{{{/raw}}}}", R"(write!(f, "{{{{x}}}}")?;)"},
        {"{{lookup m k}}{{try_lookup m \"k\"}}{{lookup}}",
         R"(write!(f, "{}{}{}", ::corvex::AsDisplayHtml::as_display_html(&self.m[self.k]), )"
         R"(::corvex::AsDisplayHtml::as_display_html(&self.m.get("k")), )"
         R"(::corvex::AsDisplayHtml::as_display_html(&self.lookup))?;)"},
        {"{{join (upper a) b 1}}",
         R"(write!(f, "{}", ::corvex::AsDisplayHtml::as_display_html(&join(upper(self.a), self.b, 1)))?;)"},
    });
}

// A ~ inside a tag's braces trims all white space from the neighbouring text on that side, for
// expressions, comments, block tags and raw tags alike.
TEST(Compile, WhitespaceControlTrimsAroundEveryKindOfTag) {
    expect_cases({
        {"a  {{~x~}}  b",
         R"(write!(f, "a{}b", ::corvex::AsDisplayHtml::as_display_html(&self.x))?;)"},
        {"a \t{{{~x~}}}\n b", R"(write!(f, "a{}b", ::corvex::AsDisplay::as_display(&self.x))?;)"},
        {"a {{~! c ~}} b", R"(write!(f, "ab")?;)"},
        {"a {{~#if x~}}  yes  {{~else~}}  no  {{~/if~}} b",
         R"(write!(f, "a")?;if ::corvex::AsBool::as_bool(&self.x){write!(f, "yes")?;)"
         R"(}else{write!(f, "no")?;}write!(f, "b")?;)"},
        // Unicode white space (an ideographic space) is trimmed too.
        {"a\xE3\x80\x80{{~x}}",
         R"(write!(f, "a{}", ::corvex::AsDisplayHtml::as_display_html(&self.x))?;)"},
        // Text is trimmed before "{{{{~" and after "~}}}}"; the closing raw tag
        // holds no "~" right after its braces, so the content keeps its end.
        {"w  {{{{~r~}}}}  x  {{{{/~r~}}}}  y", R"(write!(f, "wx  y")?;)"},
        // Text that becomes empty gives no statement.
        {"{{#if x~}}   {{~/if}}", "if ::corvex::AsBool::as_bool(&self.x){}"},
    });
}

// A carriage return becomes \r in the Rust literal while a line feed stays raw, so a CRLF pair
// renders back as the same two bytes.
TEST(Compile, CarriageReturnsAreEscaped) {
    expect_cases({
        {"a\r\nb", "write!(f, \"a\\r\nb\")?;"},
        {"a\rb", R"(write!(f, "a\rb")?;)"},
    });
}

// Inside triple braces, format becomes the write! itself, with its string in place of {}; the
// extra argument in the "{:>4}" case is dropped and only len(self.xs) is written. Format with no
// argument at all is an ordinary path, and format with only its string is an error.
TEST(Compile, FormatTags) {
    expect_cases({
        // Between double braces the formatted text is HTML-escaped.
        {R"({{format "{:.2}" price}})",
         R"(write!(f, "{}", ::corvex::AsDisplayHtml::as_display_html(&::std::format!("{:.2}", self.price)))?;)"},
        {R"({{{format "{:.2}" price}}})", R"(write!(f, "{:.2}", self.price)?;)"},
        {R"(a{{{format "{:>4}" (len xs) extra}}}b)", R"(write!(f, "a{:>4}b", len(self.xs))?;)"},
        {"{{format}}",
         R"(write!(f, "{}", ::corvex::AsDisplayHtml::as_display_html(&self.format))?;)"},
        // A private-variable argument keeps its "@".
        {R"({{#each xs}}{{{format "{}" @index}}}{{/each}})",
         "for (_index_1,this_1) in ::std::iter::IntoIterator::into_iter(self.xs).enumerate()"
         R"({write!(f, "{}", _index_1)?;})"},
        {R"({{#each xs}}{{format "{}" @index}}{{/each}})",
         "for (_index_1,this_1) in ::std::iter::IntoIterator::into_iter(self.xs).enumerate()"
         R"({write!(f, "{}", ::corvex::AsDisplayHtml::as_display_html(&::std::format!("{}", _index_1)))?;})"},
        {R"({{format "{}"}})", R"(error: format requires 2 arguments near "{{format "{}"}}")"},
        {"{{format x y}}",
         R"(error: first argument of format must be a string literal near "{{format x y}}")"},
        // Errors in the argument: the window follows the argument prefix.
        {R"({{#each xs}}{{#if c}}{{format "{}" @index}}{{/if}}{{/each}})",
         R"(error: @index not expected  near "}")"},
        {R"({{#each xs}}{{#if c}}{{{format "{}" @index}}}{{/if}}{{/each}})",
         R"(error: @index not expected  near "{{{format "{}" @index}}}")"},
    });
}

// true, false and None pass into the Rust code as they are, while a name that only resembles them,
// such as True, still resolves as a path under self.
TEST(Compile, RustLiteralWordsAreNotPaths) {
    expect_cases({
        {"{{#if true}}y{{/if}}{{#unless false}}n{{/unless}}",
         R"(if ::corvex::AsBool::as_bool(&true){write!(f, "y")?;})"
         R"(if !::corvex::AsBool::as_bool(&false){write!(f, "n")?;})"},
        {"{{#with a}}{{pick None this}}{{/with}}",
         R"({let this_1 = self.a;write!(f, "{}", ::corvex::AsDisplayHtml::as_display_html(&pick(None, this_1)))?;})"},
        {"{{True}}", R"(write!(f, "{}", ::corvex::AsDisplayHtml::as_display_html(&self.True))?;)"},
    });
}

// Each local is numbered by its block's depth, e.g. this_2 for a with inside a with. if and unless
// read only their first parameter, and an empty alias list || binds a local named _1.
TEST(Compile, ConditionAndBindingBlocks) {
    expect_cases({
        {"a{{#if x}}b{{/if}}c",
         R"(write!(f, "a")?;if ::corvex::AsBool::as_bool(&self.x){write!(f, "b")?;}write!(f, "c")?;)"},
        {"{{#if ok}}yes{{else}}no{{/if}}",
         R"(if ::corvex::AsBool::as_bool(&self.ok){write!(f, "yes")?;}else{write!(f, "no")?;})"},
        {"{{#unless ok}}no{{/unless}}",
         R"(if !::corvex::AsBool::as_bool(&self.ok){write!(f, "no")?;})"},
        {"{{x}}{{#if y}}{{/if}}",
         R"(write!(f, "{}", ::corvex::AsDisplayHtml::as_display_html(&self.x))?;if ::corvex::AsBool::as_bool(&self.y){})"},
        {"{{#if a b c}}{{/if}}", "if ::corvex::AsBool::as_bool(&self.a){}"},
        {"{{# if (not x)}}{{/if}}", "if ::corvex::AsBool::as_bool(&not(self.x)){}"},
        {"{{#with user}}{{name}}{{/with}}",
         R"({let this_1 = self.user;write!(f, "{}", ::corvex::AsDisplayHtml::as_display_html(&this_1.name))?;})"},
        {"{{#with person}}{{#with address}}{{city}}{{/with}}{{/with}}",
         R"({let this_1 = self.person;{let this_2 = this_1.address;)"
         R"(write!(f, "{}", ::corvex::AsDisplayHtml::as_display_html(&this_2.city))?;}})"},
        {"{{#with_ref a as | x | y}}{{x.b}}{{../c}}{{/with_ref}}",
         R"({let x_1 = &self.a;write!(f, "{}{}", ::corvex::AsDisplayHtml::as_display_html(&x_1.b), )"
         R"(::corvex::AsDisplayHtml::as_display_html(&self.c))?;})"},
        {"{{#with a as ||}}{{/with}}", "{let _1 = self.a;}"},
        {"{{#if_some_ref maybe as |m|}}{{m}}{{/if_some_ref}}",
         R"(if let Some(m_1) = &self.maybe{write!(f, "{}", ::corvex::AsDisplayHtml::as_display_html(&m_1))?;})"},
        {"{{#if_some v}}{{this}}{{else}}-{{/if_some}}",
         R"(if let Some(this_1) = self.v{write!(f, "{}", ::corvex::AsDisplayHtml::as_display_html(&this_1))?;)"
         R"(}else{write!(f, "-")?;})"},
    });
}

TEST(Compile, EachBlocks) {
    expect_cases({
        {"{{#each items}}({{name}}){{else}}none{{/each}}",
         "{let mut _empty_1=true;for this_1 in self.items{_empty_1=false;"
         R"~(write!(f, "({})", ::corvex::AsDisplayHtml::as_display_html(&this_1.name))?;})~"
         R"(if _empty_1{write!(f, "none")?;}})"},
        {"{{#each items as |item|}}{{@index}}: {{item.name}}{{/each}}",
         "for (_index_1,item_1) in ::std::iter::IntoIterator::into_iter(self.items).enumerate()"
         R"({write!(f, "{}: {}", ::corvex::AsDisplayHtml::as_display_html(&_index_1), )"
         R"(::corvex::AsDisplayHtml::as_display_html(&item_1.name))?;})"},
        {"{{#each items}}{{@index}}{{else}}none{{/each}}",
         "{let mut _empty_1=true;for (_index_1,this_1) in "
         "::std::iter::IntoIterator::into_iter(self.items).enumerate(){_empty_1=false;"
         R"(write!(f, "{}", ::corvex::AsDisplayHtml::as_display_html(&_index_1))?;})"
         R"(if _empty_1{write!(f, "none")?;}})"},
        {"{{#each_ref pairs}}{{@key}}={{@value}}{{/each_ref}}",
         R"(for this_1 in &self.pairs{write!(f, "{}={}", ::corvex::AsDisplayHtml::as_display_html(&this_1.0), )"
         R"(::corvex::AsDisplayHtml::as_display_html(&this_1.1))?;})"},
        {"{{#each_ref pairs as |p|}}{{@index}}{{@key}}{{/each_ref}}",
         "for (_index_1,p_1) in ::std::iter::IntoIterator::into_iter(&self.pairs).enumerate()"
         R"({write!(f, "{}{}", ::corvex::AsDisplayHtml::as_display_html(&_index_1), )"
         R"(::corvex::AsDisplayHtml::as_display_html(&p_1.0))?;})"},
    });
}

// The else branch runs where the block's value is not bound: its names are
// those of the enclosing context, while "../" still steps over the block.
TEST(Compile, ElseBranchesSeeTheEnclosingContext) {
    constexpr std::string_view HTML = "::corvex::AsDisplayHtml::as_display_html";
    // Wraps a Rust expression in the HTML display call that double-brace output uses.
    const auto html = [&](std::string_view code) {
        return std::string(HTML) + "(&" + std::string(code) + ")";
    };
    expect_cases({
        {"{{#each xs}}{{this}}{{else}}none for {{name}}{{/each}}",
         "{let mut _empty_1=true;for this_1 in self.xs{_empty_1=false;write!(f, \"{}\", " +
             html("this_1") + ")?;}if _empty_1{write!(f, \"none for {}\", " + html("self.name") +
             ")?;}}"},
        {"{{#each xs as |name|}}{{name}}{{else}}none for {{name}}{{/each}}",
         "{let mut _empty_1=true;for name_1 in self.xs{_empty_1=false;write!(f, \"{}\", " +
             html("name_1") + ")?;}if _empty_1{write!(f, \"none for {}\", " + html("self.name") +
             ")?;}}"},
        {"{{#if_some nick}}{{this}}{{else}}{{name}}{{this}}{{/if_some}}",
         "if let Some(this_1) = self.nick{write!(f, \"{}\", " + html("this_1") +
             ")?;}else{write!(f, \"{}{}\", " + html("self.name") + ", " + html("self.this") +
             ")?;}"},
        {"{{#if_some_ref nick as |n|}}{{else}}{{n}}{{/if_some_ref}}",
         "if let Some(n_1) = &self.nick{}else{write!(f, \"{}\", " + html("self.n") + ")?;}"},
        // Inside an enclosing block, and with a block opened in the branch.
        {"{{#with p}}{{#each_ref xs}}{{else}}{{name}}{{this}}{{../name}}"
         "{{#with q}}{{r}}{{/with}}{{/each_ref}}{{/with}}",
         "{let this_1 = self.p;{let mut _empty_2=true;for this_2 in &this_1.xs{_empty_2=false;}"
         "if _empty_2{write!(f, \"{}{}{}\", " +
             html("this_1.name") + ", " + html("this_1") + ", " + html("this_1.name") +
             ")?;{let this_3 = this_1.q;write!(f, \"{}\", " + html("this_3.r") + ")?;}}}}"},
        // A hidden alias uncovers the same name further out, and comes back
        // neither after the branch nor in the next block.
        {"{{#each xs as |x|}}{{#if_some x.m as |x|}}{{x}}{{else}}{{x.n}}{{/if_some}}{{x}}"
         "{{/each}}{{#if_some y as |x|}}{{else}}{{x}}{{/if_some}}",
         "for x_1 in self.xs{if let Some(x_2) = x_1.m{write!(f, \"{}\", " + html("x_2") +
             ")?;}else{write!(f, \"{}\", " + html("x_1.n") + ")?;}write!(f, \"{}\", " +
             html("x_1") + ")?;}if let Some(x_1) = self.y{}else{write!(f, \"{}\", " +
             html("self.x") + ")?;}"},
    });
}

TEST(Compile, TextDirectionMarksAreWrittenAsEscapes) {
    // The nine marks, from the text of a template to the generated escape.
    const std::pair<std::string_view, std::string_view> marks[] = {
        {"\u202A", "\\u{202A}"}, {"\u202B", "\\u{202B}"}, {"\u202C", "\\u{202C}"},
        {"\u202D", "\\u{202D}"}, {"\u202E", "\\u{202E}"}, {"\u2066", "\\u{2066}"},
        {"\u2067", "\\u{2067}"}, {"\u2068", "\\u{2068}"}, {"\u2069", "\\u{2069}"},
    };
    // Each mark is checked in plain text, in both the string and char literals of a helper call,
    // and in the format strings of both brace styles.
    for (const auto& [mark, escape] : marks) {
        const std::string m(mark);
        const std::string e(escape);
        expect_cases({
            {"a" + m + "b" + m, "write!(f, \"a" + e + "b" + e + "\")?;"},
            {"{{h \"" + m + "\" '" + m + "'}}",
             "write!(f, \"{}\", ::corvex::AsDisplayHtml::as_display_html(&h(\"" + e + "\", '" + e +
                 "')))?;"},
            {"{{{format \"{:" + m + ">5}\" x}}}", "write!(f, \"{:" + e + ">5}\", self.x)?;"},
            {"{{format \"{:" + m + "^5}\" x}}",
             "write!(f, \"{}\", ::corvex::AsDisplayHtml::as_display_html(&::std::format!(\"{:" + e +
                 "^5}\", self.x)))?;"},
        });
    }
    // A mark that a backslash escapes inside a literal stays raw: an escape
    // there would make that backslash a literal one. After an escaped
    // backslash the mark is escaped as usual.
    expect_cases({
        {"{{h \"\\\u202E\"}}",
         "write!(f, \"{}\", ::corvex::AsDisplayHtml::as_display_html(&h(\"\\\u202E\")))?;"},
        {"{{{format \"\\\u202E{}\" a}}}", "write!(f, \"\\\u202E{}\", self.a)?;"},
        {"{{h \"\\\\\u202E\"}}",
         "write!(f, \"{}\", ::corvex::AsDisplayHtml::as_display_html(&h(\"\\\\\\u{202E}\")))?;"},
    });
    // Their neighbours (line and paragraph separators, U+206A) stay as they are.
    expect_cases({{"\u2028\u2029\u206A\u2065", "write!(f, \"\u2028\u2029\u206A\u2065\")?;"}});
}

// Using @index, including @../index from an inner each, turns the loop it names into an
// enumerate() loop; a loop whose index is unused keeps its plain header, as the middle loop of the
// three-level case shows.
TEST(Compile, IndexRewritesInNestedEachBlocks) {
    // The outer header every case shares: in each of them the outer loop ends up enumerated.
    const std::string outer =
        "for (_index_1,this_1) in ::std::iter::IntoIterator::into_iter(self.rows).enumerate(){";
    expect_cases({
        // The outer rewrite comes first and moves the inner header.
        {"{{#each rows}}{{#each cols}}{{@../index}},{{@index}}{{/each}}{{/each}}",
         outer + "for (_index_2,this_2) in "
                 "::std::iter::IntoIterator::into_iter(this_1.cols).enumerate()"
                 R"({write!(f, "{},{}", ::corvex::AsDisplayHtml::as_display_html(&_index_1), )"
                 R"(::corvex::AsDisplayHtml::as_display_html(&_index_2))?;}})"},
        // The inner rewrite comes first; the outer one then moves the inner
        // header, where the else rewrite must still land.
        {"{{#each rows}}{{#each cols}}{{@index}}{{@../index}}{{else}}none{{/each}}{{/each}}",
         outer + "{let mut _empty_2=true;for (_index_2,this_2) in "
                 "::std::iter::IntoIterator::into_iter(this_1.cols).enumerate(){_empty_2=false;"
                 R"(write!(f, "{}{}", ::corvex::AsDisplayHtml::as_display_html(&_index_2), )"
                 R"(::corvex::AsDisplayHtml::as_display_html(&_index_1))?;})"
                 R"(if _empty_2{write!(f, "none")?;}}})"},
        // The inner value itself sets off the outer rewrite.
        {"{{#each rows}}{{#each (lookup cols @index)}}{{@index}}{{/each}}{{/each}}",
         outer + "for (_index_2,this_2) in "
                 "::std::iter::IntoIterator::into_iter(this_1.cols[_index_1]).enumerate()"
                 R"({write!(f, "{}", ::corvex::AsDisplayHtml::as_display_html(&_index_2))?;}})"},
        // Three levels: the outermost rewrite moves both inner headers.
        {"{{#each a}}{{#each b}}{{#each c}}{{@index}}{{@../../index}}{{/each}}{{/each}}{{/each}}",
         "for (_index_1,this_1) in ::std::iter::IntoIterator::into_iter(self.a).enumerate(){"
         "for this_2 in this_1.b{"
         "for (_index_3,this_3) in ::std::iter::IntoIterator::into_iter(this_2.c).enumerate()"
         R"({write!(f, "{}{}", ::corvex::AsDisplayHtml::as_display_html(&_index_3), )"
         R"(::corvex::AsDisplayHtml::as_display_html(&_index_1))?;}}})"},
    });
}

// Each error quotes the source after "near": sometimes a whole tag, sometimes a sub-expression,
// and sometimes only the "}" that ends the tag.
TEST(Compile, BlockErrors) {
    expect_cases({
        {"{{#foo x}}{{/foo}}", R"(error: unsupported block helper foo near "{{#foo x}}")"},
        {"{{#with x}}a{{else}}b{{/with}}", R"(error: else not expected here near "{{else}}")"},
        {"{{#with a b}}{{/with}}", R"(error: unexpected token b near "{{#with a b}}")"},
        {"{{#each a as}}{{/each}}", R"(error: expected variable after as near "{{#each a as}}")"},
        {"{{#if_some a as | |}}{{/if_some}}",
         R"(error: expected variable after as near "{{#if_some a as | |}}")"},
        {"{{lookup a}}", R"(error: lookup expects 2 arguments near "}")"},
        {"{{#each xs}}{{#if c}}{{@index}}{{/if}}{{/each}}",
         R"(error: @index not expected  near "}")"},
        // The syntax check counts only each blocks; the compiler counts every
        // block, so this "@../index" reaches the inner each in its else branch.
        {"{{#each a}}{{#each b}}x{{else}}{{#with y}}{{@../index}}{{/with}}{{/each}}{{/each}}",
         R"(error: @index is not available in an each else branch near "}")"},
        // The loop's item does not exist in its else branch: neither do the
        // item's parts (the syntax check skips sub-expressions).
        {"{{#each a}}{{#each b}}x{{else}}{{#with y}}{{@../key}}{{/with}}{{/each}}{{/each}}",
         R"(error: @key is not available in an each else branch near "}")"},
        {"{{#each xs}}{{else}}{{h (g @key)}}{{/each}}",
         R"(error: @key is not available in an each else branch near "(g @key")"},
        {"{{#each_ref xs as |x|}}{{else}}{{h (g @value)}}{{/each_ref}}",
         R"(error: @value is not available in an each else branch near "(g @value")"},
        {"{{#each xs}}{{else}}{{h (g @first)}}{{/each}}",
         R"(error: unexpected variable first near "(g @first")"},
    });
}

// Only the first diagnostic is reported. The unclosed if reports the empty range 9..9, the end of
// the 9-byte template, and the stray close reports 3..7, the word each after "{{/".
TEST(Compile, SyntaxErrorsReportTheFirstDiagnostic) {
    expect_cases({
        {"{{#if x}}", "error: block `if` is missing `{{/if}}` [unclosed-block] at bytes 9..9"},
        {"{{/each}}{{else}}",
         "error: closing block `each` has no matching opening block [mismatched-block] at bytes "
         "3..7"},
    });
}

// A compile context over the root scope "self", with blocks pushed by hand.
class Scopes : public ::testing::Test {
protected:
    // Every expression resolves below this root scope, which maps plain names to fields of self.
    Scopes() { push_scope(context, std::make_unique<RootScope>("self")); }

    // NoLocal pushes a plain block that binds nothing; the other kinds take the with helper's
    // scope with a This or Alias local. Either way the block adds one level of depth, which
    // numbers the locals.
    void push(BlockLocal::Kind kind, std::string alias = {}) {
        if (kind == BlockLocal::Kind::NoLocal) {
            push_scope(context, std::make_unique<PlainBlock>());
        } else {
            push_scope(context, std::make_unique<PlainBlock>(*find_block_helper_scope("with"),
                                                             BlockLocal{kind, std::move(alias)}));
        }
    }

    // The code of an expression text, or "error: " and the message.
    std::string code(std::string_view content) {
        std::string output;
        // The second field is the expression text, while the first and third are written around
        // its code, as the "(&" and ")" case in RootScopeOnly shows.
        auto written =
            compile_expression(context, ExpressionSource{{}, content, {}, content}, output);
        return written ? output : "error: " + written.error().message;
    }

    void expect_codes(std::initializer_list<Case> cases) {
        for (const Case& c : cases) {
            EXPECT_EQ(code(c.text), c.expected) << "expression: " << c.text;
        }
    }

    // blocks and helper_map are declared before context so they are built first; context keeps
    // using them afterwards, as the helper_map.emplace in HelperMapRenamesHelperCalls shows.
    BlockRegistry blocks;
    std::unordered_map<std::string, std::string> helper_map;
    CompileContext context{{}, blocks, helper_map, {}, {}, 0};
};

// At the root, this and every plain name are fields of self, and ../ has nowhere to go. A helper
// call takes every following argument, while text after a sub-expression, or after lookup's two
// arguments, is ignored.
TEST_F(Scopes, RootScopeOnly) {
    expect_codes({
        {"name", "self.name"},
        {"user.name", "self.user.name"},
        {"this", "self.this"},
        {"../name", "error: unable to resolve scope for ../name"},
        {R"("hi")", R"("hi")"},
        {"-1.5", "-1.5"},
        {R"(upper name "x")", R"(upper(self.name, "x"))"},
        {"(upper name) extra", "upper(self.name)"},
        {"lookup map key extra", "self.map[self.key]"},
        {"lookup map", R"(error: lookup expects 2 arguments near "lookup map")"},
        {"foo (bar @index)", R"(error: bar @index not expected  near "(bar @index")"},
        {" \t", "error: expected token near \" \t\""},
        {"f (g", "error: unmatched brackets near (g"},
        {R"(f "x)", R"(error: unterminated string near "x)"},
    });
    std::string output;
    // The first and third fields of ExpressionSource are written around the code of the second.
    ASSERT_TRUE(compile_expression(context, ExpressionSource{"(&", "name", ")", "name"}, output));
    EXPECT_EQ(output, "(&self.name)");
}

TEST_F(Scopes, PathsPassThroughScopesByTheirLocals) {
    push(BlockLocal::Kind::This);
    expect_codes({
        {"name", "this_1.name"},
        {"this", "this_1"},
        {"this.name", "this_1.this.name"},
        {"../name", "self.name"},
        {"../../name", "error: unable to resolve scope for ../../name"},
    });
    // An alias scope claims only its own name; any other name falls through to this_1 below it.
    push(BlockLocal::Kind::Alias, "u");
    expect_codes(
        {{"u", "u_2"}, {"u.name", "u_2.name"}, {"user", "this_1.user"}, {"../x", "this_1.x"}});
    // After This (depth 1), Alias u (2) and two plain blocks (3 and 4), ../name steps to depth 3
    // and falls through the plain block and the alias to this_1.name. Four steps, as in
    // ../../../../name, reach the root.
    push(BlockLocal::Kind::NoLocal);
    push(BlockLocal::Kind::NoLocal);
    expect_codes({
        {"u.x", "u_2.x"},
        {"name", "this_1.name"},
        {"../name", "this_1.name"},
        {"../../../name", "this_1.name"},
        {"../../../../name", "self.name"},
    });
}

// An alias containing a dot matches only whole segments: a.b covers a.b and a.b.c but not a.bc,
// which falls to alias a. After the pop, a.b.c resolves through a_2 again.
TEST_F(Scopes, AliasesWithADotMatchWholeSegments) {
    push(BlockLocal::Kind::This);
    push(BlockLocal::Kind::Alias, "a");
    push(BlockLocal::Kind::Alias, "a.b");
    expect_codes({
        {"a.b.c", "a.b_3.c"},
        {"a.b", "a.b_3"},
        {"a.bc", "a_2.bc"},
        {"../a.b", "a_2.b"},
        {"q", "this_1.q"},
    });
    pop_scope(context);
    expect_codes({{"a.b.c", "a_2.b.c"}});
}

TEST_F(Scopes, PrivateVariablesOfEachBlocks) {
    // The each scope sits at depth 1 and gets the context's list of open loops, so its alias
    // becomes p_1; with no outer each, @../index has no loop to reach.
    auto each = std::make_unique<EachBlock>(BlockLocal{BlockLocal::Kind::Alias, "p"}, 1,
                                            context.open_loops);
    push_scope(context, std::move(each));
    expect_codes({
        {"@key", "p_1.0"},
        {"@value", "p_1.1"},
        {"@first", R"(error: unexpected variable first near "@first")"},
        {"@../index", R"(error: @../index not expected  near "@../index")"},
    });
}

TEST_F(Scopes, HelperMapRenamesHelperCalls) {
    // The renamed helper applies only to calls with arguments; the bare name upper stays a path.
    helper_map.emplace("upper", "crate::upper");
    expect_codes({{"upper name", "crate::upper(self.name)"}, {"upper", "self.upper"}});
}

// A block helper from outside the built-ins: "custom{" ... "}".
class CustomBlock final : public BlockFactory {
public:
    // Opens the block by writing custom{ and returns a plain scope; the } that ends the body in
    // the expected output is not written here.
    expected<std::unique_ptr<BlockScope>, TemplateError> open(CompileContext&,
                                                              const ExpressionToken&,
                                                              const ExpressionSource&,
                                                              std::string& output) const override {
        output += "custom{";
        return std::unique_ptr<BlockScope>(std::make_unique<PlainBlock>());
    }
};

TEST(DefaultBlockHelpers, AddsTheEightBuiltinsAndKeepsOtherEntries) {
    EXPECT_EQ(default_block_helpers().size(), 8u);
    BlockRegistry registry;
    registry.emplace("custom", std::make_unique<CustomBlock>());
    registry.emplace("if", std::make_unique<CustomBlock>());
    // The registry's own "if" gives way to the built-in: the size is 9, the eight built-ins plus
    // custom, and {{#if y}} below compiles to the AsBool test rather than to custom{.
    default_block_helpers(registry);
    EXPECT_EQ(registry.size(), 9u);
    // Different CompilerOptions names change the formatter and the root in the output to out and
    // ctx.
    const Compiler compiler = new_compiler(CompilerOptions{"out", "ctx"}, std::move(registry));
    auto code = compile(compiler, "{{#custom x}}a{{/custom}}{{#if y}}{{/if}}");
    ASSERT_TRUE(code) << code.error().message;
    EXPECT_EQ(*code, R"(custom{write!(out, "a")?;}if ::corvex::AsBool::as_bool(&ctx.y){})");
}

} // namespace
} // namespace corvex
