#include "rust_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvex::server {
namespace {

// The first struct of a file (the file must parse).
RustStruct first_struct(const RustFile& file) {
    for (const RustItem& item : file.items())
        if (item.kind == RustItem::Kind::Struct)
            return file.struct_of(item);
    ADD_FAILURE() << "no struct";
    return {};
}

TEST(RustSource, ParsesOnlyFilesWithoutErrorOrMissingNodes) {
    const struct {
        std::string text;
        bool parses;
    } cases[] = {
        {"struct A { a: u32 }", true},
        {"struct A { a: u32 ", false},      // MISSING "}"
        {"struct A { a: u32, ?? }", false}, // ERROR
        {"fn f() { let x = ; }", false},
        {"\xEF\xBB\xBFstruct A;", true}, // byte-order mark
        {"\xEF\xBB\xBF#!/usr/bin/env run-cargo-script\nstruct A;", true},
        {"\xEF\xBB\xBF#![allow(dead_code)]\nstruct A;", true},
        {"\xEF\xBB\xBF#!/bin/x\n#!/bin/y\nstruct A;", false},
        {"#!/usr/bin/env run-cargo-script\nstruct A;", true},
        {"#![allow(dead_code)]\nstruct A;", true},
        {"#! [allow(dead_code)]\nstruct A;", true}, // inner attribute, not a shebang
        {"#! // note\n[allow(dead_code)]\nstruct A;", true},
        {"#!/bin/x\n#!/bin/y\nstruct A;", false}, // only the first line may be one
        {"// c\n#!/bin/x\nstruct A;", false},
        {"#!\nstruct A;", true},
        {"", true},
    };
    for (const auto& c : cases) {
        const auto file = RustFile::parse(c.text);
        EXPECT_EQ(file.has_value(), c.parses) << c.text;
        // Nothing after the first line may be swallowed as a shebang.
        if (file && c.text.find("struct A;") != std::string::npos) {
            EXPECT_EQ(first_struct(*file).name, "A") << c.text;
        }
    }
}

TEST(RustSource, ItemsModulesAndStructs) {
    const auto file = RustFile::parse(R"(
        #[a] /* between */ #[b]
        pub struct Named<T> where T: Copy { pub r#type: T, b: u8 }
        #[c] fn f() { struct Hidden; }
        struct Tuple(u32);
        struct Unit;
        mod inline { struct Inner; }
        mod declared;
    )");
    ASSERT_TRUE(file);
    const std::vector<RustItem> items = file->items();
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[1].kind, RustItem::Kind::Other);

    const RustStruct named = file->struct_of(items[0]);
    EXPECT_EQ(named.name, "Named");
    ASSERT_EQ(named.attributes.size(), 2u);
    EXPECT_TRUE(named.attributes[0].is_named("a"));
    EXPECT_TRUE(named.attributes[1].is_named("b"));
    EXPECT_EQ(named.fields_kind, RustFieldsKind::Named);
    ASSERT_EQ(named.fields.size(), 2u);
    EXPECT_EQ(named.fields[0].name, "r#type");

    // The attribute of `fn f` does not carry over to the next struct.
    const RustStruct tuple = file->struct_of(items[2]);
    EXPECT_TRUE(tuple.attributes.empty());
    EXPECT_EQ(tuple.fields_kind, RustFieldsKind::Unnamed);
    EXPECT_EQ(file->struct_of(items[3]).fields_kind, RustFieldsKind::Unit);

    const auto inner = file->module_items(items[4]);
    ASSERT_TRUE(inner);
    ASSERT_EQ(inner->size(), 1u);
    EXPECT_EQ(file->struct_of((*inner)[0]).name, "Inner");
    EXPECT_FALSE(file->module_items(items[5]));
}

TEST(RustSource, AttributeNameIsASingleIdentifier) {
    const auto file = RustFile::parse("#[derive(X)] #[r#derive(X)] #[a::derive(X)] #[::derive(X)] "
                                      "struct S;");
    ASSERT_TRUE(file);
    const RustStruct s = first_struct(*file);
    ASSERT_EQ(s.attributes.size(), 4u);
    EXPECT_TRUE(s.attributes[0].is_named("derive"));
    EXPECT_FALSE(s.attributes[1].is_named("derive"));
    EXPECT_FALSE(s.attributes[2].is_named("derive"));
    EXPECT_FALSE(s.attributes[3].is_named("derive"));
}

// Paths of `#[a(...)]`, written "seg::seg" and joined by " ", or "FAIL".
std::string paths_of(const std::string& attribute) {
    const auto file = RustFile::parse("#[" + attribute + "] struct S;");
    if (!file)
        return "NO PARSE";
    const auto paths = first_struct(*file).attributes.at(0).parse_paths();
    if (!paths)
        return "FAIL";
    std::string out;
    for (const RustPath& path : *paths) {
        if (!out.empty())
            out += ' ';
        if (path.leading_colons)
            out += "::";
        for (std::size_t k = 0; k < path.segments.size(); ++k)
            out += (k ? "::" : "") + std::string(path.segments[k]);
    }
    return out;
}

TEST(RustSource, AttributeArgumentsAsPaths) {
    const struct {
        const char* attribute;
        const char* paths;
    } cases[] = {
        {"derive(Debug, derives::WithCorvex)", "Debug derives::WithCorvex"},
        {"derive(Debug,)", "Debug"},
        {"derive()", ""},
        {"derive(::a::B, crate::C, r#D)", "::a::B crate::C r#D"},
        {"derive(a /* note */, b)", "a b"},
        {"derive(a b)", "FAIL"},
        {"derive(a::)", "FAIL"},
        {"derive(, a)", "FAIL"},
        {"derive(a,,)", "FAIL"},
        {"derive(\"a\")", "FAIL"},
        {"derive", "FAIL"},
        {"derive = \"a\"", "FAIL"},
        {"derive[a]", "FAIL"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(paths_of(c.attribute), c.paths) << c.attribute;
}

// Meta items of `#[a(...)]` in a compact form: `p`, `p(..)`, `p=S:value`,
// `p=A[...]` (element kinds S/A/O) or `p=O`; "FAIL" when they do not parse.
std::string metas_of(const std::string& attribute) {
    const auto file = RustFile::parse("#[" + attribute + "] struct S;");
    if (!file)
        return "NO PARSE";
    const auto metas = first_struct(*file).attributes.at(0).parse_metas();
    if (!metas)
        return "FAIL";
    const auto expr_text = [](const RustExpr& e) -> std::string {
        switch (e.kind) {
        case RustExpr::Kind::StringLiteral:
            return "S:" + e.value;
        case RustExpr::Kind::Other:
            return "O";
        case RustExpr::Kind::Array:
            break;
        }
        std::string out = "A[";
        for (const RustExpr& element : e.elements) {
            if (element.kind == RustExpr::Kind::StringLiteral)
                out += "S:" + element.value + " ";
            else
                out += element.kind == RustExpr::Kind::Array ? "A " : "O ";
        }
        return out + "]";
    };
    std::string out;
    for (const RustMeta& meta : *metas) {
        if (!out.empty())
            out += ", ";
        for (std::size_t k = 0; k < meta.path.segments.size(); ++k)
            out += (k ? "::" : "") + std::string(meta.path.segments[k]);
        if (meta.kind == RustMeta::Kind::List)
            out += "(..)";
        if (meta.kind == RustMeta::Kind::NameValue)
            out += "=" + expr_text(meta.value);
    }
    return out;
}

TEST(RustSource, AttributeArgumentsAsMetaItems) {
    const struct {
        const char* attribute;
        const char* metas;
    } cases[] = {
        {R"(template(path = "a.hbs"))", "path=S:a.hbs"},
        {R"(template(path = "a.hbs",))", "path=S:a.hbs"},
        {R"(template(path = "t\tq\"\u{e9}\x41\
                 x"))",
         "path=S:t\tq\"\xC3\xA9"
         "Ax"},
        {R"(template(path = r#"a\n"b"#))", R"(path=S:a\n"b)"},
        {R"(template(path = b"x", path = 3, path = "y"))", "path=O, path=O, path=S:y"},
        {R"(template(helpers = ["upper", lower, 3, "fmt::money", ["n"], b"x"]))",
         "helpers=A[S:upper O O S:fmt::money A O ]"},
        {R"(template(helpers = []))", "helpers=A[]"},
        {R"(template(helpers = ["a"; 2]))", "helpers=O"},
        {R"(template(ext, nested(a = b, c), r#path = "x", crate::k = 1))",
         "ext, nested(..), r#path=S:x, crate::k=O"},
        // Values that are expressions of other kinds.
        {R"(t(a = -1 + f(2).g::<u8>()?, b = x as u8, c = |p, q| p + q, d = S { x: 1 }))",
         "a=O, b=O, c=O, d=O"},
        {R"(t(a = "x" + "y", b = m!(1, 2), c = (1, "z"), d = &mut v[0].1, e = ..))",
         "a=O, b=O, c=O, d=O, e=O"},
        {R"(t(path = ))", "FAIL"},
        {R"(t(path "x"))", "FAIL"},
        {R"(t(, path = "x"))", "FAIL"},
        {R"(t(path = "x",,))", "FAIL"},
        {R"(t(path = "x" "y"))", "FAIL"},
        {R"(t(path = "bad \q escape"))", "FAIL"},
        {R"(t(path = ["x", ]]))", "NO PARSE"},
        {R"(t = "x")", "FAIL"},
        {"t", "FAIL"},
        {R"(t{path = "x"})", "FAIL"},
        // Any Rust expression is a value; only string literals and arrays of
        // them are told apart.
        {R"(t(a = if x { 1 } else { 2 }, b = match x { _ => () }, c = loop {}, d = while x {}))",
         "a=O, b=O, c=O, d=O"},
        {R"(t(a = for i in x {}, b = return, c = break, d = 'l: { 1 }, e = 'l: loop {}))",
         "a=O, b=O, c=O, d=O, e=O"},
        {R"(t(a = async move {}, b = <T as X>::y, c = x as u8 as u16, d = x as fn(u8)))",
         "a=O, b=O, c=O, d=O"},
        {R"(t(a = x as &dyn Y, b = &raw const X, path = "p", k = ["h", if a { "b" } else { "c" }]))",
         "a=O, b=O, path=S:p, k=A[S:h O ]"},
        {R"(t(a = "x" /* c */, b = [/* c */ "y", /* c */]))", "a=S:x, b=A[S:y ]"},
        {R"(t(a = |p, q: HashMap<u8, u8>| p, b = f::<A, B>(), c = <T as X<A, B>>::y))",
         "a=O, b=O, c=O"},
        {R"(t(a = a < b, c = d > e))", "a=O, c=O"},
        {R"(t(a = x y))", "FAIL"},
        {R"(t(a, b>))", "FAIL"},
        {R"(t(a = {x} {y}))", "FAIL"},
        {R"(t(a = 1; 2))", "FAIL"},
        {R"(t(a = ["ok", "bad \q"]))", "FAIL"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(metas_of(c.attribute), c.metas) << c.attribute;
}

TEST(RustSource, DeeplyNestedValuesDoNotExhaustTheStack) {
    const std::size_t depth = 100000;
    for (const char* open_close : {"()", "[]"}) {
        const std::string nested =
            "#[t(path = \"ok\", deep = " + std::string(depth, open_close[0]) + "1" +
            std::string(depth, open_close[1]) + ")] struct S;";
        const auto file = RustFile::parse(nested);
        ASSERT_TRUE(file);
        const auto metas = first_struct(*file).attributes.at(0).parse_metas();
        ASSERT_TRUE(metas) << open_close;
        EXPECT_EQ(metas->at(0).value.value, "ok");
    }
}

TEST(RustSource, StringLiteralValues) {
    const struct {
        const char* literal;
        std::optional<std::string> value;
    } cases[] = {
        {R"("plain")", "plain"},
        {R"("\n\r\t\\\0\'\"")", std::string("\n\r\t\\\0'\"", 7)},
        {R"("\x7f\u{1F600}\u{1_F6_00}")", "\x7f\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
        {"\"a\\\n   \tb\"", "ab"},
        {"\"crlf\r\nkept\"", "crlf\nkept"},
        {R"(r"raw\n")", R"(raw\n)"},
        {R"(r##"a "# b"##)", R"(a "# b)"},
        {R"("\x80")", std::nullopt},
        {R"("\u{D800}")", std::nullopt},
        {R"("\u{110000}")", std::nullopt},
        {R"("\u{}")", std::nullopt},
        {R"("\q")", std::nullopt},
        {R"(b"bytes")", std::nullopt},
        {R"(c"cstr")", std::nullopt},
        {R"(br"raw")", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rust_string_value(c.literal), c.value) << c.literal;
}

} // namespace
} // namespace corvex::server
