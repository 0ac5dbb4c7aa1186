/*
 * Tests RustFile, a reader of Rust source. The tests cover which texts parse at all, how top-level
 * items, module bodies and structs with their attributes and fields are read, and how attribute
 * arguments are read as paths or as meta items with string-literal values. The helpers
 * first_struct, paths_of and metas_of reduce a parse to a compact string, so each table row states
 * its expectation on one line. Every attribute query goes through RustFile::parse, then struct_of
 * on an item, then parse_paths or parse_metas on an attribute; a failed step stops the chain. The
 * last test pins valid forms that parsing refuses, and shows that swapping out the offending text
 * makes each file parse.
 */
#include "rust_source.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace corvex::project {
namespace {

// The first struct of a file (the file must parse).
RustStruct first_struct(const RustFile& file) {
    // Only top-level items are scanned, in file order, so structs inside functions or modules are
    // not reached. When none is found the test is marked failed, but an empty RustStruct is still
    // returned so the caller keeps running.
    for (const RustItem& item : file.items()) {
        if (item.kind == RustItem::Kind::Struct) {
            return file.struct_of(item);
        }
    }
    ADD_FAILURE() << "no struct";
    return {};
}

// A file parses only when its tree has neither error nor missing nodes. The `#!` rows fix the
// first-line rule. A byte-order mark may come before it. `#!` followed by `[`, even after spaces
// or a comment, is an inner attribute. `#!` alone on the line is skipped. A second such line, or
// one after a comment, makes the file fail.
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
            // first_struct also records a failure when the file has no struct, which would happen
            // if the next line had been swallowed.
            EXPECT_EQ(first_struct(*file).name, "A") << c.text;
        }
    }
}

TEST(RustSource, ItemsModulesAndStructs) {
    // This text holds six top-level items: Named, f, Tuple, Unit, inline and declared. Hidden sits
    // inside a function body, and Inner inside a module body, so neither is counted.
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
    // fn f is read as an item of kind Other.
    EXPECT_EQ(items[1].kind, RustItem::Kind::Other);

    const RustStruct named = file->struct_of(items[0]);
    EXPECT_EQ(named.name, "Named");
    // Two attributes separated by a block comment both attach to Named, in source order.
    ASSERT_EQ(named.attributes.size(), 2u);
    EXPECT_TRUE(named.attributes[0].is_named("a"));
    EXPECT_TRUE(named.attributes[1].is_named("b"));
    EXPECT_EQ(named.fields_kind, RustFieldsKind::Named);
    ASSERT_EQ(named.fields.size(), 2u);
    // A raw identifier keeps its r# prefix in the field name.
    EXPECT_EQ(named.fields[0].name, "r#type");

    // The attribute of `fn f` does not carry over to the next struct.
    const RustStruct tuple = file->struct_of(items[2]);
    // The #[c] attribute belongs to fn f, so Tuple has none of its own.
    EXPECT_TRUE(tuple.attributes.empty());
    // Tuple fields read as Unnamed, and a struct with neither braces nor parentheses reads as
    // Unit.
    EXPECT_EQ(tuple.fields_kind, RustFieldsKind::Unnamed);
    EXPECT_EQ(file->struct_of(items[3]).fields_kind, RustFieldsKind::Unit);

    // module_items gives the items of an inline module body. For `mod declared;`, which has no
    // body in this file, it gives an empty optional.
    const auto inner = file->module_items(items[4]);
    ASSERT_TRUE(inner);
    ASSERT_EQ(inner->size(), 1u);
    EXPECT_EQ(file->struct_of((*inner)[0]).name, "Inner");
    EXPECT_FALSE(file->module_items(items[5]));
}

TEST(RustSource, AttributeNameIsASingleIdentifier) {
    // is_named matches only a single plain identifier. The raw r#derive, the qualified a::derive
    // and the rooted ::derive all fail to match "derive".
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
    // The attribute is wrapped in a full item so it is the first attribute of struct S. NO PARSE
    // marks text the file parse itself rejects. FAIL means the file parsed but the arguments were
    // not a path list.
    const auto file = RustFile::parse("#[" + attribute + "] struct S;");
    if (!file) {
        return "NO PARSE";
    }
    // at(0) throws std::out_of_range if the struct carries no attribute.
    const auto paths = first_struct(*file).attributes.at(0).parse_paths();
    if (!paths) {
        return "FAIL";
    }
    std::string out;
    for (const RustPath& path : *paths) {
        if (!out.empty()) {
            out += ' ';
        }
        // A rooted path is printed with its leading ::, so "::a::B" comes back unchanged. Segments
        // are joined by :: in order.
        if (path.leading_colons) {
            out += "::";
        }
        for (std::size_t k = 0; k < path.segments.size(); ++k) {
            out += (k ? "::" : "") + std::string(path.segments[k]);
        }
    }
    return out;
}

// Arguments must be a parenthesised, comma-separated list of paths, with at most one trailing
// comma. An empty list gives zero paths, printed as an empty string. A missing list, a name-value
// form, brackets, string literals, leading or doubled commas, two paths with no comma between
// them, and a path ending in :: all fail.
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
    for (const auto& c : cases) {
        EXPECT_EQ(paths_of(c.attribute), c.paths) << c.attribute;
    }
}

// Meta items of `#[a(...)]` in a compact form: `p`, `p(..)`, `p=S:value`,
// `p=A[...]` (element kinds S/A/O) or `p=O`; "FAIL" when they do not parse.
std::string metas_of(const std::string& attribute) {
    const auto file = RustFile::parse("#[" + attribute + "] struct S;");
    if (!file) {
        return "NO PARSE";
    }
    // As in paths_of, an attribute that is present but does not read as a list of meta items gives
    // FAIL.
    const auto metas = first_struct(*file).attributes.at(0).parse_metas();
    if (!metas) {
        return "FAIL";
    }
    // An array prints one token per element, each followed by a space, so [] prints A[] and ["a"]
    // prints A[S:a ]. A nested array prints only A, without its elements.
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
            if (element.kind == RustExpr::Kind::StringLiteral) {
                out += "S:" + element.value + " ";
            } else {
                out += element.kind == RustExpr::Kind::Array ? "A " : "O ";
            }
        }
        return out + "]";
    };
    std::string out;
    // Metas are joined by ", ". A plain path prints alone, a List meta adds (..) without its
    // content, and a NameValue meta adds = and its value.
    for (const RustMeta& meta : *metas) {
        if (!out.empty()) {
            out += ", ";
        }
        for (std::size_t k = 0; k < meta.path.segments.size(); ++k) {
            out += (k ? "::" : "") + std::string(meta.path.segments[k]);
        }
        if (meta.kind == RustMeta::Kind::List) {
            out += "(..)";
        }
        if (meta.kind == RustMeta::Kind::NameValue) {
            out += "=" + expr_text(meta.value);
        }
    }
    return out;
}

// The rows fix which values are told apart. A cooked or raw string literal is decoded to its text.
// An array literal becomes A with each element classified. Anything else is O: byte strings,
// numbers, repeat arrays like ["a"; 2], and any other expression, including ones with generics,
// comparisons or block forms. One bad value or separator, or an invalid escape even inside an
// array, fails the whole list. An unbalanced bracket already stops the file parse.
TEST(RustSource, AttributeArgumentsAsMetaItems) {
    const struct {
        const char* attribute;
        const char* metas;
    } cases[] = {
        {R"(template(path = "a.html"))", "path=S:a.html"},
        {R"(template(path = "a.html",))", "path=S:a.html"},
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
    for (const auto& c : cases) {
        EXPECT_EQ(metas_of(c.attribute), c.metas) << c.attribute;
    }
}

// A value nested 100000 parentheses deep, then 100000 brackets deep, follows a valid path value.
// parse_metas must still succeed and read the first value as "ok" at both depths.
TEST(RustSource, DeeplyNestedValuesDoNotExhaustTheStack) {
    const std::size_t depth = 100000;
    // open_close[0] and open_close[1] are the opening and closing characters of the current form.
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
    for (const auto& c : cases) {
        EXPECT_EQ(rust_string_value(c.literal), c.value) << c.literal;
    }
}

// Valid Rust that the pinned grammar still refuses, one file per form that the
// README lists under "What it does not do". Each file also holds a bound struct,
// whose binding the refusal costs. When a grammar update reads a form, its row
// fails here: strike the form from the README's list and the row from this table.
TEST(RustSource, RefusesTheValidFormsThatTheReadmeLists) {
    // bound is a struct with a derive and a template attribute, and it parses on its own. Each
    // case appends Rust text after it, so when the whole file is refused, the struct is lost along
    // with it.
    const std::string bound = "#[derive(WithCorvex)]\n"
                              "#[template(path = \"templates/page.html\")]\n"
                              "pub struct Page {\n"
                              "    pub title: String,\n"
                              "}\n";
    ASSERT_TRUE(RustFile::parse(bound));
    const struct {
        const char* name;
        const char* form;     // the text in the file that is refused
        const char* readable; // a stand-in that the grammar reads
        const char* rust;
    } cases[] = {
        // items
        {"unsafe extern block", "unsafe extern", "extern",
         "unsafe extern \"C\" {\n"
         "    pub fn abs(x: i32) -> i32;\n"
         "}\n"},
        {"extern type for an attribute macro", "pub type Window;", "pub static WINDOW: u8;",
         "#[wasm_bindgen]\n"
         "extern \"C\" {\n"
         "    pub type Window;\n"
         "}\n"},
        {"where clause on a unit struct", " where u8: Copy;", ";",
         "pub struct Marker where u8: Copy;\n"},
        // declarations
        {"where (): Copy", "(): Copy", "u8: Copy", "pub fn f() where (): Copy {}\n"},
        {"empty bound in a where clause", "T:,", "T: Sized,",
         "pub fn id<T>(t: T) -> T where T:, { t }\n"},
        {"empty bound in generic parameters", "impl<C:>", "impl<C>",
         "pub trait Codec {}\n"
         "impl<C:> Codec for Vec<C> {}\n"},
        // expressions, patterns and types
        {"lifetime first in a trait object", "dyn 'a + Fn()", "dyn Fn() + 'a",
         "pub fn boxed<'a>(f: Box<dyn 'a + Fn()>) -> Box<dyn Fn() + 'a> { f }\n"},
        {"turbofish in a type", "Vec::<u8>", "Vec<u8>",
         "pub fn bytes() -> Vec::<u8> { Vec::new() }\n"},
        {"local named raw, borrowed", "&raw;", "&(raw);",
         "pub fn f() -> u8 {\n"
         "    let raw = 1u8;\n"
         "    let r = &raw;\n"
         "    *r\n"
         "}\n"},
        {"path through a module named raw", "&raw::LEN", "&self::raw::LEN",
         "mod raw { pub static LEN: usize = 4; }\n"
         "pub fn len() -> &'static usize { &raw::LEN }\n"},
        {"closure returning ..=e as an argument", "|e| ..=e", "|e| (..=e)",
         "pub fn ends(v: Vec<u8>) -> Vec<std::ops::RangeToInclusive<u8>> {\n"
         "    v.into_iter().map(|e| ..=e).collect()\n"
         "}\n"},
        {"attribute on a field pattern", "#[allow(unused_variables)] b", "b",
         "pub struct P { pub a: u8, pub b: u8 }\n"
         "pub fn a(p: P) -> u8 {\n"
         "    let P { a, #[allow(unused_variables)] b } = p;\n"
         "    a\n"
         "}\n"},
        {"empty turbofish", "zero::<>()", "zero()",
         "fn zero() -> u8 { 0 }\n"
         "pub fn f() -> u8 { zero::<>() }\n"},
        {"struct literal named like a primitive type", "u128 { hi: 0, lo: 0 }",
         "self::u128 { hi: 0, lo: 0 }",
         "#[allow(non_camel_case_types)]\n"
         "pub struct u128 { pub hi: u64, pub lo: u64 }\n"
         "pub fn zero() -> u128 { u128 { hi: 0, lo: 0 } }\n"},
        // macros
        {"tilde in a macro call", "~", "!",
         "macro_rules! tokens { ($($t:tt)*) => {}; }\n"
         "tokens!(~);\n"},
        {"tilde in a bracketed macro call", "~", "!",
         "macro_rules! Token { [$t:tt] => { u8 }; }\n"
         "pub type Tilde = Token![~];\n"},
        {"tilde in a macro pattern", "~", "^",
         "macro_rules! xor { ($a:ident ~ $b:ident) => { $a ^ $b }; }\n"},
        {"tilde in a macro body", "~", "!",
         "macro_rules! tokens { ($($t:tt)*) => {}; }\n"
         "macro_rules! tilde { () => { tokens!(~); }; }\n"
         "tilde!();\n"},
        {"lone dollar in a macro pattern", "($)", "()", "macro_rules! dollar { ($) => {}; }\n"},
        // white space, and edition 2015 from the try! macro on
        {"U+0085 as white space", "\xC2\x85", " ",
         "pub\xC2\x85"
         "fn f() {}\n"},
        {"U+200E as white space", "\xE2\x80\x8E", " ",
         "pub\xE2\x80\x8E"
         "fn f() {}\n"},
        {"U+200F as white space", "\xE2\x80\x8F", " ",
         "pub\xE2\x80\x8F"
         "fn f() {}\n"},
        {"U+2028 as white space", "\xE2\x80\xA8", " ",
         "pub\xE2\x80\xA8"
         "fn f() {}\n"},
        {"U+2029 as white space", "\xE2\x80\xA9", " ",
         "pub\xE2\x80\xA9"
         "fn f() {}\n"},
        {"try! macro", "try!(s.parse())", "s.parse()?",
         "pub fn parse(s: &str) -> Result<u8, std::num::ParseIntError> {\n"
         "    Ok(try!(s.parse()))\n"
         "}\n"},
        {"try as an identifier in an expression", "try + 1", "1",
         "pub fn next(try: u32) -> u32 {\n"
         "    try + 1\n"
         "}\n"},
        {"async as an identifier in an expression", "{ async() }", "{ true }",
         "fn async() -> bool { true }\n"
         "pub fn run() -> bool { async() }\n"},
        // nightly syntax under a false cfg, which stable Rust accepts
        {"auto trait", "auto trait", "trait",
         "#[cfg(any())]\n"
         "pub auto trait Plain {}\n"},
        {"box pattern", "box v", "v",
         "#[cfg(any())]\n"
         "fn unbox(b: Box<u8>) -> u8 {\n"
         "    let box v = b;\n"
         "    v\n"
         "}\n"},
        {"macro item", "pub macro twice", "macro_rules! twice",
         "#[cfg(any())]\n"
         "pub macro twice { ($e:expr) => { $e * 2 } }\n"},
        {"trait alias", "trait Shared = Send + Sync;", "trait Shared: Send + Sync {}",
         "#[cfg(any())]\n"
         "pub trait Shared = Send + Sync;\n"},
        {"$$ in a macro body", "$$x", "$x",
         "#[cfg(any())]\n"
         "macro_rules! outer {\n"
         "    () => {\n"
         "        macro_rules! inner { ($$x:expr) => {}; }\n"
         "    };\n"
         "}\n"},
    };
    // Each row is checked twice. The whole file must be refused, and replacing the form with
    // readable text must make the file parse, which shows the refusal comes from that form and not
    // from the rest of the text.
    for (const auto& c : cases) {
        const std::string file = bound + c.rust;
        EXPECT_FALSE(RustFile::parse(file))
            << c.name << ": read now; strike it from the README's list";
        // The rest of the file is read, so the refusal is the form's.
        std::string without = file;
        // find takes the first occurrence, so the form must match the offending text before
        // anything else in the file. The assertion stops the row if the form is not in the file at
        // all.
        const std::size_t at = without.find(c.form);
        ASSERT_NE(at, std::string::npos) << c.name;
        // Exactly the form's length, measured through string_view, is replaced. The readable text
        // may be longer or shorter than the form.
        without.replace(at, std::string_view(c.form).size(), c.readable);
        EXPECT_TRUE(RustFile::parse(without)) << c.name << ":\n" << without;
    }
}

} // namespace
} // namespace corvex::project
