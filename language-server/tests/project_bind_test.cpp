// Binding: which structs bind, beside which Rust forms, and the rendered
// types of their fields.
#include "bind.h"
#include "project_fixture.h"
#include "rust_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace corvex::project {
namespace {
namespace fs = std::filesystem;

// Each struct's template path names its expected outcome: a yes_ path must bind exactly the struct
// listed below, and a no_ path none. The derive must name WithCorvex as the last segment of a
// plain path, in either attribute order. cfg_attr is not looked through, and only the first
// template attribute counts, so F, whose first one has no path, binds nothing.
TEST(ProjectLoad, WhichStructsBind) {
    Workspace ws;
    ws.package("", "variants");
    // Within that attribute, a later string path replaces a non-string one (H), and raw strings
    // and escapes are read as Rust reads them (N, O). Byte strings, a raw r#path key and a bare
    // name-value form bind nothing, and any Rust expression may stand as another argument's value
    // (S). A derive that does not parse is skipped without losing the next one (I).
    ws.write("src/lib.rs", R"(
#[derive(Debug, derives::WithCorvex)] #[template(path = "yes_qualified")] struct A;
#[derive(WithCorvexExt)] #[template(path = "no_suffix")] struct B;
#[derive(r#WithCorvex)] #[template(path = "no_raw")] struct C;
#[template(path = "yes_template_first")] #[derive(WithCorvex)] struct D;
#[cfg_attr(all(), derive(WithCorvex))] #[template(path = "no_cfg_attr")] struct E;
#[derive(WithCorvex)] #[cfg_attr(all(), template(path = "no_cfg_attr_template"))] struct E2;
#[derive(WithCorvex)] #[template(ext = "html")] #[template(path = "no_second_template")] struct F;
#[derive(WithCorvex)] #[template(path = 3)] struct G;
#[derive(WithCorvex)] #[template(path = 3, path = "yes_second_path")] struct H;
#[derive(a b)] #[derive(WithCorvex)] #[template(path = "yes_bad_derive_skipped")] struct I;
#[derive(WithCorvex)] #[template(path = "no_bad_args" x)] struct J;
#[derive(WithCorvex)] #[template = "no_name_value"] struct K;
#[derive(WithCorvex)] #[template(r#path = "no_raw_path", path(x))] struct L;
#[derive(WithCorvex)] #[template(path = b"no_byte_string")] struct M;
#[derive(WithCorvex)] #[template(path = r"yes_raw_string")] struct r#N;
#[derive(WithCorvex)] #[template(path = "yes_escape\x2Ehtml")] struct O;
#[derive(WithCorvex)] struct P;
#[derive(WithCorvex)] #[template(path = "yes_helpers", helpers = "x", helpers = ["h"])] struct Q;
#[/* c */ derive(/* c */ WithCorvex)] #[/* c */ template(path = "yes_comments")] struct R;
#[derive(WithCorvex)]
#[template(path = "yes_expr_values", ext = if a { 1 } else { 2 }, k = <T as X>::y,
           helpers = [match x { _ => "no" }, "h", x as u8 as u16, "i"])]
struct S;
)");
    // The marker in a file's last bytes, where a vector search hands over.
    ws.write("src/tail.rs",
             "#[template(path = \"yes_marker_at_end\")] #[derive(WithCorvex)] struct T;");
    const ProjectIndex index = ws.load();
    const struct {
        const char* template_name;
        Names structs;
    } cases[] = {
        {"yes_marker_at_end", {"T"}},
        {"yes_qualified", {"A"}},
        {"no_suffix", {}},
        {"no_raw", {}},
        {"yes_template_first", {"D"}},
        {"no_cfg_attr", {}},
        {"no_cfg_attr_template", {}},
        {"no_second_template", {}},
        {"yes_second_path", {"H"}},
        {"yes_bad_derive_skipped", {"I"}},
        {"no_bad_args", {}},
        {"no_name_value", {}},
        {"no_raw_path", {}},
        {"no_byte_string", {}},
        {"yes_raw_string", {"r#N"}},
        {"yes_escape.html", {"O"}},
        {"yes_helpers", {"Q"}},
        {"yes_comments", {"R"}},
        {"yes_expr_values", {"S"}},
    };
    for (const auto& c : cases) {
        // Each case queries one template path under the workspace root. A raw struct name keeps
        // its r# prefix in the names compared.
        EXPECT_EQ(names(contexts_for_template(index, ws.root() / c.template_name)), c.structs)
            << c.template_name;
    }
    // Helper names come only from string literals in the helpers array. Q's string-valued helpers
    // = "x" is not among them, and S's non-literal elements are dropped around "h" and "i".
    EXPECT_EQ(contexts_for_template(index, ws.root() / "yes_helpers")[0].helpers, Names{"h"});
    EXPECT_EQ(contexts_for_template(index, ws.root() / "yes_expr_values")[0].helpers,
              (Names{"h", "i"}));
}

TEST(ProjectLoad, StructsBesideRecentRustForms) {
    // Each form in a file of its own, beside a bound struct.
    const char* forms[] = {
        "fn f() { let c = async || 1; }",
        "fn f() -> impl Sized + use<> {}",
        "struct C<const N: usize = 3>;",
        "fn f(x: &dyn (Debug)) {}",
        "fn f(x: &[u8]) -> impl '_ + Iterator<Item = &u8> { x.iter() }",
        "fn f(x: u8) { match x { ..=5 => (), _ => () } }",
    };
    Workspace ws;
    ws.package("", "recent");
    ws.write("src/lib.rs", "");
    // Every file binds a struct of its own name to the same t.html, so one query must list all
    // six. The check below names the form whose struct is missing.
    for (std::size_t k = 0; k < std::size(forms); ++k) {
        ws.write("src/f" + std::to_string(k) + ".rs",
                 std::string(forms[k]) + "\n" + bound("S" + std::to_string(k), "t.html"));
    }
    const ProjectIndex index = ws.load();
    for (std::size_t k = 0; k < std::size(forms); ++k) {
        const Names found = names(contexts_for_template(index, ws.root() / "t.html"));
        EXPECT_NE(std::find(found.begin(), found.end(), "S" + std::to_string(k)), found.end())
            << forms[k];
    }
}

TEST(ProjectLoad, LongRunsOfCommentsParse) {
    // Tens of thousands of consecutive comments once broke the parser's
    // runtime (a corrupted heap at 65,534).
    Workspace ws;
    ws.package("", "comments");
    ws.write("src/lib.rs", bound("Beside", "t.html"));
    // Each file begins with a line comment naming WithCorvex, then a long run of comments, then a
    // bound struct. The struct in lib.rs must still be found beside them.
    std::string block = "// WithCorvex\n";
    // 65,534 empty block comments back to back, with nothing between them.
    for (int k = 0; k < 65534; ++k) {
        block += "/**/";
    }
    ws.write("src/block.rs", block + "\n" + bound("AfterBlocks", "t.html"));
    std::string lines = "// WithCorvex\n";
    for (int k = 0; k < 200000; ++k) {
        lines += "//\n";
    }
    ws.write("src/lines.rs", lines + bound("AfterLines", "t.html"));
    Names found = names(contexts_for_template(ws.load(), ws.root() / "t.html"));
    // Sorted, so the check does not depend on the order of contexts across files.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (Names{"AfterBlocks", "AfterLines", "Beside"}));
}

TEST(ProjectLoad, DeepNestingDoesNotExhaustTheStack) {
    Workspace ws;
    ws.package("", "deep");
    // 20,000 nested modules around a struct whose field type is 20,000 references deep; loading
    // must finish and keep the whole type.
    const std::size_t depth = 20000;
    std::string text;
    for (std::size_t k = 0; k < depth; ++k) {
        text += "mod m {";
    }
    text += bound("Deep", "t.html", " { f: " + std::string(depth, '&') + "u8 }");
    text += std::string(depth, '}');
    ws.write("src/lib.rs", text);
    const ProjectIndex index = ws.load();
    const auto contexts = contexts_for_template(index, ws.root() / "t.html");
    ASSERT_EQ(names(contexts), Names{"Deep"});
    // The rendered type keeps every & of the reference chain.
    EXPECT_EQ(contexts[0].fields[0].ty, std::string(depth, '&') + "u8");
}

// The rendered type of `f` in `struct S { f: <type> }`.
std::string rendered(const std::string& type) {
    // Parses a one-struct file and renders its single field's type. A parse failure returns NO
    // PARSE, so the case table reports it as a mismatch.
    const auto file = RustFile::parse("struct S { f: " + type + " }");
    if (!file) {
        return "NO PARSE";
    }
    const RustStruct s = file->struct_of(file->items().at(0));
    return render_type(s.fields.at(0).type);
}

// Rendering keeps a type's path but drops generic arguments, lifetimes, mut and a leading ::,
// turns array lengths into _, and reduces a qualified path such as <T as a::Tr<X>>::Item to the
// trait path and the item. Parentheses around one type with no comma, as in (u32), are unresolved,
// while a trailing comma makes a tuple, shown without the comma. Function pointers, impl and dyn
// types, raw pointers, !, _ and macros are unresolved, and a reference around one keeps its &.
TEST(ProjectModel, RenderType) {
    const struct {
        const char* type;
        const char* text;
    } cases[] = {
        {"[i32; 16]", "[i32; _]"},
        {"[&'a str; LEN]", "[&str; _]"},
        {"std::vec::Vec<String>", "std::vec::Vec"},
        {"::std::string::String", "std::string::String"},
        {"a::B<C>::D", "a::B::D"},
        {"crate::x::Y", "crate::x::Y"},
        {"self::Y", "self::Y"},
        {"Option<Vec<String>>", "Option"},
        {"HashMap<String, Vec<i32>>", "HashMap"},
        {"Box<dyn Fn(i32) -> i32>", "Box"},
        {"Box<dyn Error>", "Box"},
        {"&'static str", "&str"},
        {"&mut Vec<i32>", "&Vec"},
        {"&[Option<&str>]", "&[Option]"},
        {"[String]", "[String]"},
        {"(i32, &str)", "(i32, &str)"},
        {"()", "()"},
        {"(u32,)", "(u32)"},
        {"(u32)", "<unresolved>"},
        {"(u32 /* c */)", "<unresolved>"},
        {"(/* c */ u32, /* d */)", "(u32)"},
        {"</* c */ Self as Iterator>::Item", "Iterator::Item"},
        {"((u8, u16), [(); 2])", "((u8, u16), [(); _])"},
        {"<Self as Iterator>::Item", "Iterator::Item"},
        {"<T as a::Tr<X>>::Item", "a::Tr::Item"},
        {"<T>::Item", "Item"},
        {"r#type::r#Raw", "r#type::r#Raw"},
        {"fn(i32) -> i32", "<unresolved>"},
        {"impl Iterator<Item = i32>", "<unresolved>"},
        {"*mut T", "<unresolved>"},
        {"*const i32", "<unresolved>"},
        {"!", "<unresolved>"},
        {"_", "<unresolved>"},
        {"&dyn Display", "&<unresolved>"},
        {"dyn A + Send", "<unresolved>"},
        {"m!(x)", "<unresolved>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rendered(c.type), c.text) << c.type;
    }
}

} // namespace
} // namespace corvex::project
