// Builds the generated code of a set of templates with the machine's rustc,
// runs it and compares the rendered text.
#include "corvex/compiler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace corvex {
namespace {

namespace fs = std::filesystem;

// The runtime traits that generated code calls, as a crate named corvex.
constexpr std::string_view RUNTIME = R"rust(
use std::fmt::Display;

pub trait AsBool {
    fn as_bool(&self) -> bool;
}
impl AsBool for bool {
    fn as_bool(&self) -> bool { *self }
}
impl<T> AsBool for [T] {
    fn as_bool(&self) -> bool { !self.is_empty() }
}
impl<T> AsBool for Option<T> {
    fn as_bool(&self) -> bool { self.is_some() }
}
impl<T: AsBool + ?Sized> AsBool for &T {
    fn as_bool(&self) -> bool { (**self).as_bool() }
}

pub trait AsDisplay {
    fn as_display(&self) -> String;
}
impl<T: Display + ?Sized> AsDisplay for T {
    fn as_display(&self) -> String { self.to_string() }
}

pub trait AsDisplayHtml {
    fn as_display_html(&self) -> String;
}
impl<T: Display + ?Sized> AsDisplayHtml for T {
    fn as_display_html(&self) -> String {
        let mut out = String::new();
        for c in self.to_string().chars() {
            match c {
                '<' => out.push_str("&lt;"),
                '>' => out.push_str("&gt;"),
                '&' => out.push_str("&amp;"),
                '"' => out.push_str("&quot;"),
                '\'' => out.push_str("&#x27;"),
                c => out.push(c),
            }
        }
        out
    }
}
)rust";

// The data every template renders, and the helper it calls.
constexpr std::string_view DATA = R"rust(
use std::collections::HashMap;

pub struct Item { pub name: &'static str, pub tags: &'static [&'static str] }
pub struct Address { pub city: &'static str }
pub struct Person { pub name: &'static str, pub address: Address }
pub struct Data {
    pub title: &'static str,
    pub price: f64,
    pub ok: bool,
    pub items: &'static [Item],
    pub empty: &'static [Item],
    pub pairs: Vec<(&'static str, i32)>,
    pub maybe: Option<&'static str>,
    pub nothing: Option<&'static str>,
    pub person: &'static Person,
    pub scores: HashMap<String, i32>,
    pub key: &'static str,
    pub rows: &'static [&'static [i32]],
}

fn shout(text: &str) -> String { text.to_uppercase() }

static ITEMS: [Item; 2] = [Item { name: "a", tags: &["x", "y"] }, Item { name: "b", tags: &[] }];
static PERSON: Person = Person { name: "Ann", address: Address { city: "Oslo" } };

fn data() -> Data {
    Data {
        title: "<b>Tom & \"Jerry\"</b>",
        price: 3.14159,
        ok: true,
        items: &ITEMS,
        empty: &[],
        pairs: vec![("k1", 1), ("k2", 2)],
        maybe: Some("M"),
        nothing: None,
        person: &PERSON,
        scores: HashMap::from([("seven".to_string(), 7)]),
        key: "seven",
        rows: &[&[1, 2], &[3]],
    }
}
)rust";

// One template of the run: `name` labels failures, `text` is compiled, and `expected` is what the
// built program must print for it with the values of DATA.
struct Rendering {
    std::string_view name;
    std::string_view text;
    std::string_view expected;
};

// Order matters: the Nth entry becomes the type TemplateN and is matched with the Nth
// NUL-separated output, so no expected text may hold a NUL byte. Expected strings follow the
// runtime's escaping, e.g. {{title}} turns <b>Tom & "Jerry"</b> into &lt;b&gt;Tom &amp;
// &quot;Jerry&quot;&lt;/b&gt;, while {{{title}}} writes it raw.
const Rendering RENDERINGS[] = {
    {"conditions",
     "<h1>{{title}}</h1>{{{title}}}|{{#if ok}}yes{{else}}no{{/if}}|"
     "{{#unless ok}}not{{else}}so{{/unless}}|{{#if true}}T{{/if}}{{#if empty}}E{{/if}}",
     "<h1>&lt;b&gt;Tom &amp; &quot;Jerry&quot;&lt;/b&gt;</h1><b>Tom & \"Jerry\"</b>|yes|so|T"},
    {"loops",
     "{{#each items as |item|}}{{@index}}:{{item.name}}[{{#each item.tags}}"
     "{{@../index}}.{{@index}}={{this}} {{/each}}]{{/each}}|"
     "{{#each empty}}x{{else}}none{{/each}},{{#each items}}{{name}}{{else}}none{{/each}}|"
     "{{#each_ref pairs}}{{@index}}{{@key}}={{@value}};{{/each_ref}}|"
     "{{#each rows}}{{#each (lookup ../rows @index)}}{{@index}}{{this}}{{/each}};{{/each}}|"
     "{{#each items}}{{format \"<{}>\" @index}}{{/each}}",
     "0:a[0.0=x 0.1=y ]1:b[]|none,ab|0k1=1;1k2=2;|0112;03;|&lt;0&gt;&lt;1&gt;"},
    {"bindings",
     "{{#if_some maybe as |m|}}{{m}}{{/if_some}}|"
     "{{#if_some nothing}}{{this}}{{else}}-{{/if_some}}|"
     "{{#if_some_ref maybe}}{{this}}{{/if_some_ref}}|"
     "{{#if_some (try_lookup scores key) as |s|}}{{s}}{{/if_some}}|"
     "{{#with person}}{{name}} in {{#with_ref address as |a|}}{{a.city}}{{/with_ref}}{{/with}}",
     "M|-|M|7|Ann in Oslo"},
    {"values",
     "{{lookup scores key}}|{{shout title}}|{{format \"<{:.2}>\" price}}|"
     "{{{format \"<{:.1}>\" price}}}",
     "7|&lt;B&gt;TOM &amp; &quot;JERRY&quot;&lt;/B&gt;|&lt;3.14&gt;|<3.1>"},
    {"text", "a\r\nb\rc {{~ ok ~}} \"q\" \\ {x} {{{{raw}}}}{{x}}{{{{/raw}}}}",
     "a\r\nb\rctrue\"q\" \\ {x} {{x}}"},
    {"else branches",
     "{{#each empty}}{{name}}{{else}}none for {{key}}{{/each}}|"
     "{{#if_some nothing}}{{this}}{{else}}{{key}}{{/if_some}}|"
     "{{#each empty as |key|}}{{key.name}}{{else}}none for {{key}}{{/each}}|"
     "{{#if_some_ref nothing as |key|}}{{key}}{{else}}{{key}}{{/if_some_ref}}|"
     "{{#with person}}{{#each ../empty}}{{name}}{{else}}{{name}} {{../../key}}{{/each}}{{/with}}",
     "none for seven|seven|none for seven|seven|Ann seven"},
    {"direction marks",
     "<\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069>"
     "{{shout \"\u202Eab\u2069\"}}{{{format \"{:\u2067>6.2}\" price}}}"
     "{{format \"{:\u2068^6}\" ok}}",
     "<\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069>\u202EAB\u2069"
     "\u2067\u20673.14\u2068true\u2068"},
};

// A non-empty RUSTC is taken as it is, without any check. Otherwise the first executable candidate
// wins, trying each PATH directory in order and then $HOME/.cargo/bin; when none is executable the
// result is nullopt.
std::optional<fs::path> find_rustc() {
    if (const char* explicit_path = std::getenv("RUSTC"); explicit_path && *explicit_path) {
        return fs::path(explicit_path);
    }
    std::vector<fs::path> candidates;
    const char* path = std::getenv("PATH");
    // An unset PATH yields no PATH candidates; an empty entry between colons stands for the
    // current directory.
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        candidates.push_back(fs::path(dir.empty() ? "." : dir) / "rustc");
    }
    // Where rustup puts it when PATH lacks it.
    if (const char* home = std::getenv("HOME"); home && *home) {
        candidates.push_back(fs::path(home) / ".cargo" / "bin" / "rustc");
    }
    for (const fs::path& candidate : candidates) {
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Reads the whole file as bytes; the test uses it for the build logs and for the program's output.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a shell command with its output in `log`; true when it exits with 0.
bool run(const std::string& command, const fs::path& log) {
    // Both stdout and stderr replace the contents of `log`, so each log holds only the latest
    // command; paths in `command` must already carry their shell quoting.
    return std::system((command + " >'" + log.string() + "' 2>&1").c_str()) == 0;
}

// Builds one Rust program holding every template, runs it once and compares each output. A failed
// ASSERT returns early and leaves the temporary directory in place, while failed EXPECTs still
// reach its removal.
TEST(CompileRustc, GeneratedCodeBuildsAndRenders) {
    const auto rustc = find_rustc();
    if (!rustc) {
        // CI must build the generated code; elsewhere a machine without Rust may skip it.
        if (const char* ci = std::getenv("CI"); ci && *ci) {
            // With a non-empty CI variable a missing compiler is a failure; FAIL returns before
            // the skip below.
            FAIL() << "rustc not found (RUSTC, PATH or ~/.cargo/bin) and CI is set";
        }
        GTEST_SKIP() << "rustc not found (RUSTC, PATH or ~/.cargo/bin): the generated Rust code "
                        "was not built";
    }
    const Compiler compiler = new_compiler(CompilerOptions{"f", "self"}, default_block_helpers());
    // Silences warnings, so the log shown on a failed build holds only the errors.
    std::string program = "#![allow(warnings)]\n";
    program += DATA;
    std::string main_body;
    int index = 0;
    for (const Rendering& r : RENDERINGS) {
        auto code = compile(compiler, r.text);
        ASSERT_TRUE(code) << r.name << ": " << code.error().message;
        const std::string type = "Template" + std::to_string(index++);
        // Each template gets its own newtype over Data. Deref lets generated paths such as
        // self.title reach Data's fields, and the generated statements become the body of
        // Display::fmt, whose formatter is the `f` named in CompilerOptions.
        program += "struct " + type + "(Data);\n";
        program += "impl std::ops::Deref for " + type +
                   " { type Target = Data; fn deref(&self) -> &Data { &self.0 } }\n";
        program += "impl std::fmt::Display for " + type +
                   " { fn fmt(&self, f: &mut std::fmt::Formatter<'_>) -> std::fmt::Result { " +
                   *code + "\nOk(()) } }\n";
        // Each rendering is followed by a NUL byte, the separator the comparison below splits on.
        main_body += "    print!(\"{}\\0\", " + type + "(data()));\n";
    }
    program += "fn main() {\n" + main_body + "}\n";

    // The process id keeps the directories of simultaneous runs apart.
    const fs::path dir = fs::temp_directory_path() / ("corvex-rustc-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "corvex.rs", std::ios::binary) << RUNTIME;
    std::ofstream(dir / "main.rs", std::ios::binary) << program;
    const std::string rustc_command = "'" + rustc->string() + "' --edition 2021 ";
    // Single quotes protect paths with spaces in the shell: quoted_dir opens a quote that each
    // file name then closes, giving for example 'DIR/corvex.rs'.
    const std::string quoted_dir = "'" + dir.string() + "/";
    // The runtime is built first, as an rlib named corvex, so that the ::corvex:: paths in the
    // generated code resolve through --extern in the next step. Both steps write the same log,
    // which then holds the output of the step that failed.
    ASSERT_TRUE(run(rustc_command + "--crate-type rlib --crate-name corvex " + quoted_dir +
                        "corvex.rs' -o " + quoted_dir + "libcorvex.rlib'",
                    dir / "log"))
        << read_file(dir / "log");
    // On a failed build the whole generated program is printed too, so the offending Rust line can
    // be found.
    ASSERT_TRUE(run(rustc_command + "--extern corvex=" + quoted_dir + "libcorvex.rlib' " +
                        quoted_dir + "main.rs' -o " + quoted_dir + "main'",
                    dir / "log"))
        << read_file(dir / "log") << "\n"
        << program;
    // Runs the program with its output in `out`; a non-zero exit shows whatever it printed.
    ASSERT_TRUE(run(quoted_dir + "main'", dir / "out")) << read_file(dir / "out");

    const std::string rendered = read_file(dir / "out");
    std::vector<std::string> outputs;
    std::stringstream parts(rendered);
    // Splitting on NUL gives one part per rendering: the NUL after the last one does not add an
    // empty part.
    for (std::string part; std::getline(parts, part, '\0');) {
        outputs.push_back(part);
    }
    // A wrong count prints the raw output instead, since comparing entry by entry would pair the
    // wrong texts.
    ASSERT_EQ(outputs.size(), std::size(RENDERINGS)) << rendered;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        EXPECT_EQ(outputs[i], RENDERINGS[i].expected) << RENDERINGS[i].name;
    }
    // Reached only when no ASSERT has failed.
    fs::remove_all(dir);
}

} // namespace
} // namespace corvex
