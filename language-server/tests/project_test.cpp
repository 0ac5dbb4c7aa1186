#include "parallel_scan.h"
#include "project_internal.h"
#include "scratch.h"

#include "corvex/util/unique_fd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <new>
#include <optional>
#include <sched.h>
#include <span>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace corvex::project {
namespace {
namespace fs = std::filesystem;

// A Cargo workspace in a fresh temporary folder, removed at the end.
class Workspace : public ScratchDir {
public:
    Workspace() : ScratchDir("corvex-project") {}
    const fs::path& root() const { return path(); }

    // A package manifest `name` in folder `dir` ("" for the root).
    void package(const fs::path& dir, const std::string& name,
                 const std::string& extra = "") const {
        write(dir / "Cargo.toml", "[package]\nname = \"" + name +
                                      "\"\nversion = \"0.1.0\"\nedition = \"2021\"\n" + extra);
    }

    ProjectIndex load(const fs::path& from = {}) const {
        auto index = load_project(from.empty() ? root() : from);
        if (!index) {
            ADD_FAILURE() << index.error();
        }
        return index ? std::move(*index) : ProjectIndex{};
    }
};

// A bound struct in source form.
std::string bound(const std::string& name, const std::string& path, const std::string& body = ";") {
    return "#[derive(WithCorvex)]\n#[template(path = \"" + path + "\")]\nstruct " + name + body +
           "\n";
}

std::vector<std::string> names(std::span<const TemplateContext> contexts) {
    std::vector<std::string> out;
    for (const TemplateContext& c : contexts) {
        out.push_back(c.name);
    }
    return out;
}

using Names = std::vector<std::string>;

// A first load of `root`, calling `after_listing` once each tree is listed.
expected<ProjectIndex, std::string> load_listed(const fs::path& root,
                                                const std::function<void()>& after_listing) {
    std::optional<WorkspacePackages> packages;
    return detail::load_project(root, packages, after_listing);
}

// The .rs files under `directory` in walk order, as paths.
Status collect_rust_files(const fs::path& directory, std::vector<fs::path>& files) {
    std::vector<std::string> found;
    Status walked = walk_rust_files(directory.native(), found);
    files.insert(files.end(), found.begin(), found.end());
    return walked;
}

TEST(ProjectLoad, SinglePackageFindsEachBoundStructOnce) {
    Workspace ws;
    ws.package("", "solo");
    const fs::path page = ws.write("templates/page.html", "");
    const fs::path lib = ws.write("src/lib.rs", R"(
mod sub;
/// A page.
#[derive(Debug, WithCorvex)]
#[template(path = "templates/page.html", helpers = ["upper", lower, 3, "fmt::money"])]
pub struct Page<'a> {
    pub title: &'a str,
    r#type: Option<Vec<String>>,
    #[allow(unused)] items: [u8; 4],
}
mod inline {
    pub mod deeper { #[derive(WithCorvex)] #[template(path = "templates/page.html")] struct Nested; }
}
fn body() { #[derive(WithCorvex)] #[template(path = "templates/page.html")] struct InFn; }
impl Page<'_> { fn f() { #[derive(WithCorvex)] #[template(path = "templates/page.html")] struct InImpl; } }
macro_rules! m { () => { #[derive(WithCorvex)] #[template(path = "templates/page.html")] struct InMacro; } }
)");
    ws.write("src/sub.rs", bound("FromSub", "templates/page.html", "(u32);"));
    const ProjectIndex index = ws.load();

    // Files come in listing order; within a file, items in source order.
    std::span<const TemplateContext> contexts = contexts_for_template(index, page);
    ASSERT_EQ(contexts.size(), 3u);
    if (contexts[0].name == "FromSub") {
        contexts = contexts.subspan(1);
    }
    ASSERT_EQ(names(contexts.first(2)), (Names{"Page", "Nested"}));
    const TemplateContext& p = contexts[0];
    EXPECT_EQ(p.template_path, page);
    EXPECT_EQ(p.helpers, (Names{"upper", "fmt::money"}));
    ASSERT_EQ(p.fields.size(), 3u);
    EXPECT_EQ(p.fields[0].name, "title");
    EXPECT_EQ(p.fields[0].ty, "&str");
    EXPECT_EQ(p.fields[1].name, "r#type");
    EXPECT_EQ(p.fields[1].ty, "Option");
    EXPECT_EQ(p.fields[2].ty, "[u8; _]");
    EXPECT_EQ(p.fields[0].source, lib);
    EXPECT_TRUE(contexts[1].fields.empty());
    const auto from_sub = contexts_for_template(index, page);
    const auto sub = std::find_if(from_sub.begin(), from_sub.end(),
                                  [](const TemplateContext& c) { return c.name == "FromSub"; });
    ASSERT_NE(sub, from_sub.end());
    EXPECT_TRUE(sub->fields.empty()); // a tuple struct binds with no fields

    // The same file reached through ".." and a doubled separator.
    const fs::path roundabout = ws.root() / "src/..//templates/./page.html";
    EXPECT_EQ(contexts_for_template(index, roundabout).size(), 3u);
    EXPECT_TRUE(contexts_for_template(index, ws.root() / "templates/other.html").empty());
    EXPECT_TRUE(contexts_for_template(ProjectIndex{}, page).empty());
}

TEST(ProjectLoad, WhichStructsBind) {
    Workspace ws;
    ws.package("", "variants");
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
        EXPECT_EQ(names(contexts_for_template(index, ws.root() / c.template_name)), c.structs)
            << c.template_name;
    }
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
    std::string block = "// WithCorvex\n";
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
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (Names{"AfterBlocks", "AfterLines", "Beside"}));
}

TEST(ProjectLoad, ManyBoundFilesKeepWalkOrder) {
    // Enough files for the parse to be spread over threads; the lists still
    // follow the walk.
    Workspace ws;
    ws.package("", "many");
    ws.write("src/lib.rs", "");
    for (int k = 0; k < 64; ++k) {
        const std::string n = std::to_string(k);
        std::string text = "fn pad() {}\n";
        text += bound(std::string("A") + n, "t.html");
        text += bound(std::string("B") + n, "t.html");
        const fs::path dir = fs::path("src") / std::string(1, static_cast<char>('a' + k % 5));
        ws.write(dir / (std::string("f") + n + ".rs"), text);
    }
    std::vector<fs::path> files;
    ASSERT_TRUE(collect_rust_files(ws.root() / "src", files));
    Names expected;
    for (const fs::path& file : files) {
        if (file.filename() == "lib.rs") {
            continue;
        }
        const std::string k = file.stem().string().substr(1);
        expected.push_back("A" + k);
        expected.push_back("B" + k);
    }
    EXPECT_EQ(names(contexts_for_template(ws.load(), ws.root() / "t.html")), expected);
}

TEST(ProjectLoad, WorkersFollowTheAffinityMask) {
    // On a thread confined to the first k CPUs that this process may use: k - 1
    // workers, and with none at all the caller still parses every file.
    Workspace ws;
    ws.package("", "confined");
    ws.write("src/lib.rs", "");
    for (int k = 0; k < 8; ++k) {
        ws.write(fs::path("src") / ("f" + std::to_string(k) + ".rs"),
                 bound("S" + std::to_string(k), "t.html"));
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const int available = CPU_COUNT(&allowed);
    for (const int k : {1, 2, available}) {
        if (k > available) {
            continue;
        }
        cpu_set_t first;
        CPU_ZERO(&first);
        for (int cpu = 0, taken = 0; taken < k; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &first);
                ++taken;
            }
        }
        std::size_t workers = 0;
        std::size_t found = 0;
        std::thread confined([&] {
            if (::sched_setaffinity(0, sizeof first, &first) != 0) {
                return;
            }
            workers = load_workers();
            found = contexts_for_template(ws.load(), ws.root() / "t.html").size();
        });
        confined.join();
        EXPECT_EQ(workers, static_cast<std::size_t>(k - 1)) << k << " CPUs";
        EXPECT_EQ(found, 8u) << k << " CPUs";
    }
}

TEST(ProjectLoad, TemplatePathsAbsoluteAndMissing) {
    Workspace ws, elsewhere;
    ws.package("", "paths");
    const fs::path outside = elsewhere.write("shared.html", "");
    fs::create_directories(ws.root() / "real");
    fs::create_symlink(ws.root() / "real", ws.root() / "alias");
    ws.write("real/linked.html", "");
    ws.write("src/lib.rs", bound("Abs", outside.string()) + bound("Missing", "gen/later.html") +
                               bound("Dotted", "gen/../gen/dotted.html") +
                               bound("Linked", "alias/linked.html"));
    const ProjectIndex index = ws.load();

    EXPECT_EQ(names(contexts_for_template(index, outside)), Names{"Abs"});
    // A missing file is indexed under the joined path as written.
    EXPECT_EQ(names(contexts_for_template(index, ws.root() / "gen/later.html")), Names{"Missing"});
    EXPECT_EQ(names(contexts_for_template(index, ws.root() / "gen/../gen/dotted.html")),
              Names{"Dotted"});
    EXPECT_TRUE(contexts_for_template(index, ws.root() / "gen/dotted.html").empty());
    // An existing file is indexed under its canonical path.
    EXPECT_EQ(names(contexts_for_template(index, ws.root() / "real/linked.html")), Names{"Linked"});
    EXPECT_EQ(contexts_for_template(index, ws.root() / "alias/linked.html")[0].template_path,
              ws.root() / "real/linked.html");

    // A NUL in the value cannot name a file: the joined path is kept whole.
    ws.write("t/a", "");
    ws.write("src/nul.rs", bound("Nul", "t/a\\0b.html"));
    const ProjectIndex with_nul = ws.load();
    const std::string joined = (ws.root() / "t/a").string() + std::string("\0b.html", 7);
    EXPECT_EQ(names(contexts_for_template(with_nul, fs::path(joined))), Names{"Nul"});
    EXPECT_TRUE(contexts_for_template(with_nul, ws.root() / "t/a").empty());

    // Once the file exists, a lookup canonicalises and still finds it.
    ws.write("gen/later.html", "");
    EXPECT_EQ(names(contexts_for_template(index, ws.root() / "gen/./later.html")),
              Names{"Missing"});
}

TEST(ProjectLoad, WorkspaceLayouts) {
    // Root package with a member: each tree walked once, packages in Cargo's
    // order (by name); paths are relative to the workspace root for every
    // package.
    Workspace rooted;
    rooted.package("", "root", "[workspace]\nmembers = [\"member\"]\n");
    rooted.package("member", "member");
    rooted.write("src/lib.rs", bound("Root", "t.html"));
    rooted.write("member/src/lib.rs", bound("Member", "t.html"));
    EXPECT_EQ(names(contexts_for_template(rooted.load(), rooted.root() / "t.html")),
              (Names{"Member", "Root"}));

    // Virtual workspace with a src of its own: scanned after the packages,
    // also when the editor opened a member folder.
    Workspace virt;
    virt.write("Cargo.toml", "[workspace]\nmembers = [\"a\", \"b\"]\nresolver = \"2\"\n");
    virt.package("a", "a");
    virt.package("b", "b");
    virt.write("src/extra.rs", bound("Own", "t.html"));
    virt.write("a/src/lib.rs", bound("A", "t.html"));
    virt.write("b/src/lib.rs", bound("B", "t.html"));
    EXPECT_EQ(names(contexts_for_template(virt.load(), virt.root() / "t.html")),
              (Names{"A", "B", "Own"}));
    EXPECT_EQ(names(contexts_for_template(virt.load(virt.root() / "b"), virt.root() / "t.html")),
              (Names{"A", "B", "Own"}));

    // A member outside the workspace root is skipped; a package without src
    // contributes nothing.
    Workspace outer;
    outer.write("ws/Cargo.toml", "[workspace]\nmembers = [\"../outside\", \"nosrc\"]\n");
    outer.package("outside", "outside", "workspace = \"../ws\"\n");
    outer.write("outside/src/lib.rs", bound("Outside", "t.html"));
    outer.package("ws/nosrc", "nosrc", "[[bin]]\nname = \"n\"\npath = \"bin/main.rs\"\n");
    outer.write("ws/nosrc/bin/main.rs", "fn main() {}\n" + bound("NoSrc", "t.html"));
    const ProjectIndex index = outer.load(outer.root() / "ws");
    EXPECT_TRUE(contexts_for_template(index, outer.root() / "ws/t.html").empty());
}

// A reload scans the trees of the load before while Cargo runs; that scan
// stands only when Cargo names the same packages.
TEST(ProjectLoad, ReloadFollowsPackagesAndFiles) {
    Workspace ws;
    ws.write("Cargo.toml", "[workspace]\nmembers = [\"a\"]\nresolver = \"2\"\n");
    ws.package("a", "a");
    ws.package("b", "b");
    ws.write("a/src/lib.rs", bound("A", "t.html"));
    ws.write("b/src/lib.rs", bound("B", "t.html"));
    const fs::path t = ws.root() / "t.html";
    // Each load after the first reads the trees of the packages of the one before
    // while Cargo runs.
    std::optional<WorkspacePackages> packages;
    const auto reload = [&] {
        auto index = load_project(ws.root(), packages);
        return index ? names(contexts_for_template(*index, t)) : Names{"failed: " + index.error()};
    };
    EXPECT_EQ(reload(), (Names{"A"}));

    ws.write("a/src/lib.rs", bound("A2", "t.html"));
    EXPECT_EQ(reload(), (Names{"A2"}));

    ws.write("Cargo.toml", "[workspace]\nmembers = [\"a\", \"b\"]\nresolver = \"2\"\n");
    EXPECT_EQ(reload(), (Names{"A2", "B"}));

    ws.write("Cargo.toml", "[workspace]\nmembers = [\"b\"]\nresolver = \"2\"\n");
    EXPECT_EQ(reload(), (Names{"B"}));

    // An error in the trees of the load before fails the reload only while
    // those trees are still the workspace's.
    ws.write("b/src/bad.rs", "\xff");
    EXPECT_FALSE(load_project(ws.root(), packages));
    ws.write("Cargo.toml", "[workspace]\nmembers = [\"a\"]\nresolver = \"2\"\n");
    EXPECT_EQ(reload(), (Names{"A2"}));

    // Cargo failing fails the reload, whatever the scan found.
    ws.write("Cargo.toml", "[workspace\n");
    EXPECT_FALSE(load_project(ws.root(), packages));
}

// A reload's scan of the trees of the load before takes paths relative to
// that load's workspace root; it stands only while Cargo names the same root.
TEST(ProjectLoad, ReloadIntoAnotherWorkspaceRootEqualsAFreshLoad) {
    Workspace ws;
    ws.package("pkg", "pkg");
    ws.write("pkg/src/lib.rs", bound("P", "t.html", " { title: String }"));
    const fs::path pkg = ws.root() / "pkg";
    // Both candidate template paths, looked up in full.
    const auto dump = [&](const ProjectIndex& index) {
        std::string out;
        for (const fs::path& t : {ws.root() / "t.html", pkg / "t.html"}) {
            const auto json = contexts_to_json(contexts_for_template(index, t));
            out += t.string() + ": " + (json ? json->dump() : json.error()) + "\n";
        }
        return out;
    };
    std::optional<WorkspacePackages> packages;
    const auto reload = [&] {
        auto index = load_project(pkg, packages);
        return index ? dump(*index) : "failed: " + index.error();
    };
    const std::string alone = reload();
    EXPECT_NE(alone.find("pkg/t.html: [{"), std::string::npos) << alone;

    // The package becomes a member of a workspace above it: the same manifests,
    // another root.
    ws.write("Cargo.toml", "[workspace]\nmembers = [\"pkg\"]\nresolver = \"2\"\n");
    const std::string member = dump(ws.load(pkg));
    EXPECT_NE(member, alone);
    EXPECT_EQ(reload(), member);
    EXPECT_EQ(packages->workspace_root, ws.root());

    // And alone again.
    fs::remove(ws.root() / "Cargo.toml");
    EXPECT_EQ(reload(), alone);
}

TEST(ProjectLoad, WalkCollectsOnlyRsFilesAndSurvivesLinkLoops) {
    Workspace ws;
    ws.package("", "walk");
    ws.write("src/lib.rs", bound("Lib", "t.html"));
    ws.write("src/.hidden/deep/x.rs", bound("Hidden", "t.html"));
    ws.write("src/gen.rs/inside.rs", bound("InRsDir", "t.html"));
    ws.write("src/a.RS", bound("Upper", "t.html"));
    ws.write("src/a.rs.bak", bound("Bak", "t.html"));
    ws.write("src/.rs", bound("DotRs", "t.html"));
    ws.write("src/broken.rs", "struct {" + bound("Broken", "t.html"));
    fs::create_directory_symlink(ws.root() / "src", ws.root() / "src/.hidden/loop");
    fs::create_directory_symlink("..", ws.root() / "src/gen.rs/up");
    fs::create_symlink(ws.root() / "absent", ws.root() / "src/dangling");

    std::vector<fs::path> files;
    ASSERT_TRUE(collect_rust_files(ws.root() / "src", files));
    std::vector<fs::path> relative;
    for (const fs::path& f : files) {
        relative.push_back(fs::relative(f, ws.root()));
    }
    std::sort(relative.begin(), relative.end());
    EXPECT_EQ(relative, (std::vector<fs::path>{"src/.hidden/deep/x.rs", "src/broken.rs",
                                               "src/gen.rs/inside.rs", "src/lib.rs"}));

    Names found = names(contexts_for_template(ws.load(), ws.root() / "t.html"));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (Names{"Hidden", "InRsDir", "Lib"}));

    std::vector<fs::path> none;
    EXPECT_TRUE(collect_rust_files(ws.root() / "missing", none));
    EXPECT_TRUE(none.empty());
}

TEST(ProjectLoad, LoadErrors) {
    {
        Workspace ws;
        ws.package("", "file_src", "[lib]\npath = \"lib.rs\"\n");
        ws.write("lib.rs", "");
        ws.write("src", "not a folder");
        const auto index = load_project(ws.root());
        ASSERT_FALSE(index);
        EXPECT_EQ(index.error(),
                  "unable to read " + (ws.root() / "src").string() + ": Not a directory");
    }
    {
        Workspace ws;
        ws.package("", "latin1");
        ws.write("src/lib.rs", bound("Fine", "t.html"));
        const fs::path bad = ws.write("src/bad\xE9.rs", "// caf\xE9\n");
        const auto index = load_project(ws.root());
        ASSERT_FALSE(index);
        const std::string shown = (ws.root() / "src").string() + "/bad\xEF\xBF\xBD.rs";
        EXPECT_EQ(index.error(),
                  "unable to read " + shown + ": stream did not contain valid UTF-8");
    }
    {
        Workspace ws;
        ws.package("", "locked");
        ws.write("src/lib.rs", "");
        ws.write("src/private/x.rs", "");
        fs::permissions(ws.root() / "src/private", fs::perms::none);
        const auto index = load_project(ws.root());
        if (::geteuid() != 0) { // root reads it anyway
            ASSERT_FALSE(index);
            EXPECT_EQ(index.error(), "unable to read " + (ws.root() / "src/private").string() +
                                         ": Permission denied");
        }
        fs::permissions(ws.root() / "src/private", fs::perms::owner_all);
    }
    {
        Workspace ws; // no Cargo.toml anywhere above a temporary folder
        const auto index = load_project(ws.root());
        ASSERT_FALSE(index);
        EXPECT_TRUE(index.error().starts_with(
            "cargo metadata failed: `cargo metadata` exited with an error: "))
            << index.error();
        const auto absent = load_project(ws.root() / "absent");
        ASSERT_FALSE(absent);
        EXPECT_TRUE(
            absent.error().starts_with("cargo metadata failed: failed to start `cargo metadata`: "))
            << absent.error();
    }
}

// Walk order aside: the names of the contexts under t.html, sorted.
Names sorted_names(const ProjectIndex& index, const fs::path& root) {
    Names found = names(contexts_for_template(index, root / "t.html"));
    std::sort(found.begin(), found.end());
    return found;
}

TEST(ProjectLoad, FirstErrorInWalkOrderFailsTheLoad) {
    // The files are read on several threads; still the error is that of the
    // first failing file in walk order, and a tree that cannot be listed
    // fails the load only when no file before it failed.
    {
        Workspace ws;
        ws.package("", "many_bad");
        ws.write("src/lib.rs", "");
        for (int k = 0; k < 96; ++k) {
            const bool bad = k % 29 == 7;
            ws.write("src/f" + std::to_string(k) + ".rs", bad ? "// caf\xE9\n" : "fn f() {}\n");
        }
        std::vector<fs::path> files;
        ASSERT_TRUE(collect_rust_files(ws.root() / "src", files));
        const auto first_bad = std::find_if(files.begin(), files.end(), [](const fs::path& f) {
            const std::string stem = f.stem().string();
            return stem != "lib" && std::stoi(stem.substr(1)) % 29 == 7;
        });
        ASSERT_NE(first_bad, files.end());
        for (int run = 0; run < 5; ++run) {
            const auto index = load_project(ws.root());
            ASSERT_FALSE(index);
            EXPECT_EQ(index.error(), "unable to read " + first_bad->string() +
                                         ": stream did not contain valid UTF-8");
        }
    }
    // Cargo lists the members by name: `a` before `b`.
    const auto members = [](const Workspace& ws) {
        ws.write("Cargo.toml", "[workspace]\nmembers = [\"a\", \"b\"]\nresolver = \"2\"\n");
        ws.package("a", "a");
        ws.package("b", "b");
    };
    {
        Workspace ws;
        members(ws);
        const fs::path bad = ws.write("a/src/lib.rs", "// caf\xE9\n");
        ws.package("b", "b", "[lib]\npath = \"lib.rs\"\n");
        ws.write("b/lib.rs", "");
        ws.write("b/src", "not a folder");
        const auto index = load_project(ws.root());
        ASSERT_FALSE(index);
        EXPECT_EQ(index.error(),
                  "unable to read " + bad.string() + ": stream did not contain valid UTF-8");
    }
    {
        Workspace ws;
        members(ws);
        ws.package("a", "a", "[lib]\npath = \"lib.rs\"\n");
        ws.write("a/lib.rs", "");
        ws.write("a/src", "not a folder");
        ws.write("b/src/lib.rs", "// caf\xE9\n");
        const auto index = load_project(ws.root());
        ASSERT_FALSE(index);
        EXPECT_EQ(index.error(),
                  "unable to read " + (ws.root() / "a/src").string() + ": Not a directory");
    }
}

// Resident memory of this process in kB: the current figure or the peak.
long memory_kb(std::string_view field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(field) && line[field.size()] == ':') {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

TEST(ProjectLoad, HugeAndEndlessFilesArePassedOverUnread) {
    // Read whole, each would take gigabytes (and the parser could take
    // none): sparse files of 4 GiB and more whose first line holds the
    // marker, and a link to a regular file that reports size 0 and never ends. Each
    // is passed over, the struct beside it is found, and the load's peak
    // stays small, measured from a peak reset to the current figure.
    struct Case {
        const char* name;
        std::function<bool(const Workspace&)> plant; // false: not possible here
    };
    const Case cases[] = {
        {"sparse file of 5 GiB",
         [](const Workspace& ws) {
             const fs::path huge = ws.write("src/huge.rs", "// WithCorvex\n");
             fs::resize_file(huge, std::uintmax_t{5} << 30);
             return true;
         }},
        {"sparse file of exactly 4 GiB",
         [](const Workspace& ws) {
             const fs::path huge = ws.write("src/huge.rs", "// WithCorvex\n");
             fs::resize_file(huge, std::uintmax_t{MAX_SOURCE_BYTES} + 1);
             return true;
         }},
        {"link to /proc/self/pagemap",
         [](const Workspace& ws) {
             const util::UniqueFd probe(::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC));
             char entry[8];
             if (probe.get() < 0 || ::read(probe.get(), entry, sizeof entry) != sizeof entry) {
                 return false;
             }
             fs::create_symlink("/proc/self/pagemap", ws.root() / "src/pm.rs");
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        ws.package("", "hostile");
        ws.write("src/lib.rs", bound("Beside", "t.html"));
        if (!c.plant(ws)) {
            std::cout << "skipped: " << c.name << " cannot be read here\n";
            continue;
        }
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = memory_kb("VmRSS");
        const long peak_before = memory_kb("VmHWM");
        ASSERT_LE(peak_before, before + 1024) << "the peak was not reset";
        EXPECT_EQ(sorted_names(ws.load(), ws.root()), Names{"Beside"});
        EXPECT_LT(memory_kb("VmHWM") - before, 100 * 1024);
    }
}

// What the read seam does in place of the system's read: each call is cut to
// the next of `cuts` (the last one repeating), and, with `interrupt`, fails
// with EINTR before each read. Past the end of the real file come `extra`
// more bytes of spaces, at most 4 KiB a call.
struct ReadScript {
    std::vector<std::size_t> cuts{SIZE_MAX};
    bool interrupt = false;
    std::size_t extra = 0;
    std::size_t calls = 0;
};
ReadScript script;

ssize_t scripted_read(int fd, void* data, std::size_t size) {
    if (script.interrupt && script.calls++ % 2 == 0) {
        errno = EINTR;
        return -1;
    }
    const std::size_t cut = script.cuts.front();
    if (script.cuts.size() > 1) {
        script.cuts.erase(script.cuts.begin());
    }
    const ssize_t n = ::read(fd, data, std::min(size, cut));
    if (n != 0) {
        return n;
    }
    const std::size_t filler = std::min({size, script.extra, std::size_t{4096}});
    std::memset(data, ' ', filler);
    script.extra -= filler;
    return static_cast<ssize_t>(filler);
}

TEST(ProjectLoad, ReadsGoOnPastShortReads) {
    // One read takes at most about 2 GiB, so a larger file comes in several;
    // a bound struct at the end must still be found, and a character across
    // a cut must not make the file invalid UTF-8.
    ScratchDir dir("corvex-short");
    const std::string text = "// caf\xC3\xA9 \xF0\x9F\x98\x80\n" + bound("Last", "t.html");
    const std::string path = dir.write("lib.rs", text).string();
    const struct {
        const char* name;
        ReadScript script;
    } cases[] = {
        {"inside a two-byte character", {{text.find('\xC3') + 1, SIZE_MAX}}},
        {"inside a four-byte character, then a byte a call", {{text.find('\xF0') + 2, 1}}},
        {"reads of 5 bytes, each after an EINTR", {{5}, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script = c.script;
        ReadBuffer buffer;
        const auto read = read_file(path, buffer, nullptr, scripted_read);
        ASSERT_TRUE(read) << read.error();
        ASSERT_TRUE(*read);
        EXPECT_EQ(**read, text);
    }
}

TEST(ProjectLoad, FileRunningOnPastItsSizeIsReadUpTo64KiBMore) {
    // 64 KiB past the size reported at the open is still read; one byte more
    // and the file is passed over. The extra bytes come 4 KiB a read, so the
    // reads reach the bound exactly; for the larger file the buffer then has
    // exactly one byte of room left.
    ScratchDir dir("corvex-slack");
    for (const std::size_t size :
         {std::size_t{100}, (std::size_t{2} << 20) - READ_SLACK_BYTES - 1}) {
        const std::string path = dir.write("lib.rs", std::string(size, 'x')).string();
        for (const std::size_t extra : {READ_SLACK_BYTES, READ_SLACK_BYTES + 1}) {
            SCOPED_TRACE(std::to_string(size) + " bytes and " + std::to_string(extra) + " more");
            script = ReadScript{};
            script.extra = extra;
            ReadBuffer buffer;
            const auto read = read_file(path, buffer, nullptr, scripted_read);
            ASSERT_TRUE(read) << read.error();
            if (extra == READ_SLACK_BYTES) {
                ASSERT_TRUE(*read);
                EXPECT_EQ(read->value().size(), size + extra);
            } else {
                EXPECT_FALSE(*read);
            }
        }
    }
}

// A scanner that runs out of memory on files named boom.rs, and counts the
// files it was given.
std::atomic<int> scanned_files{0};
class StarvedScanner {
public:
    expected<void, std::string> scan(const std::string& path, const fs::path& base,
                                     std::vector<TemplateContext>& out) {
        ++scanned_files;
        if (path.ends_with("/boom.rs")) {
            throw std::bad_alloc();
        }
        return real_.scan(path, base, out);
    }

private:
    FileScanner real_;
};

TEST(ProjectLoad, FailedAllocationFailsTheLoadNotTheProcess) {
    if (load_workers() == 0) {
        GTEST_SKIP() << "one CPU: no worker thread";
    }
    ScratchDir dir("corvex-starved");
    const std::string src = dir.write("src/lib.rs", bound("Lib", "t.html")).parent_path().string();
    dir.write("src/boom.rs", "");
    dir.write("src/bad.rs", "// caf\xE9\n");
    const struct {
        std::vector<std::string> files;
        std::string error; // empty: the index
    } cases[] = {
        {{"lib.rs", "boom.rs", "bad.rs"}, "out of memory while scanning " + src + "/boom.rs"},
        {{"lib.rs", "bad.rs", "boom.rs"},
         "unable to read " + src + "/bad.rs: stream did not contain valid UTF-8"},
        {{"lib.rs", "lib.rs"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> files;
        for (int copy = 0; copy < 16; ++copy) { // keeps several workers busy
            for (const std::string& name : c.files) {
                files.push_back(src + "/" + name);
            }
        }
        SCOPED_TRACE(c.files[1]);
        scanned_files = 0;
        ParallelScan<StarvedScanner> scan(dir.path());
        const int queued = static_cast<int>(files.size());
        scan.add(files);
        // Before finish() only the workers scan: wait until they have taken
        // at least one starved file (the first failure stops the rest).
        for (int wait = 0; scanned_files < std::min(queued, 2) && wait < 10000; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GE(scanned_files.load(), 2);
        const auto index = scan.finish();
        if (c.error.empty()) {
            ASSERT_TRUE(index) << index.error();
            EXPECT_EQ(names(contexts_for_template(*index, dir.path() / "t.html")).size(), 32u);
        } else {
            ASSERT_FALSE(index);
            EXPECT_EQ(index.error(), c.error);
        }
    }
    // On the caller's thread, between two trees.
    Workspace ws;
    ws.write("Cargo.toml", "[workspace]\nmembers = [\"a\", \"b\"]\nresolver = \"2\"\n");
    ws.package("a", "a");
    ws.package("b", "b");
    ws.write("a/src/lib.rs", bound("A", "t.html"));
    ws.write("b/src/lib.rs", bound("B", "t.html"));
    int listings = 0;
    const auto index = load_listed(ws.root(), [&] {
        if (++listings == 2) {
            throw std::bad_alloc();
        }
    });
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error(), "out of memory while loading the project");
}

TEST(ProjectLoad, EntriesThatAreNoRegularFilesArePassedOver) {
    // Opened, these would block the load, read for ever or fail it; links
    // that lead nowhere (an editor's lock link, a loop) would fail it too.
    Workspace ws;
    ws.package("", "odd");
    ws.write("src/lib.rs", bound("Lib", "t.html"));
    ws.write("src/x.rs/inner.rs", bound("InRsDir", "t.html"));
    const fs::path src = ws.root() / "src";
    ASSERT_EQ(::mkfifo((src / "fifo.rs").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((ws.root() / "fifo").c_str(), 0644), 0);
    fs::create_symlink(ws.root() / "fifo", src / "to_fifo.rs");
    fs::create_symlink("/dev/zero", src / "zero.rs");
    fs::create_symlink("/dev/stdin", src / "in.rs");
    fs::create_symlink("user@host.1234:1700000000", src / ".#lib.rs");
    fs::create_symlink("b.rs", src / "a.rs");
    fs::create_symlink("a.rs", src / "b.rs");
    const std::string socket_path = (src / "socket.rs").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    const int bound_socket =
        ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::close(socket); // the socket file stays
    ASSERT_EQ(bound_socket, 0);

    std::vector<fs::path> files;
    ASSERT_TRUE(collect_rust_files(src, files));
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<fs::path>{src / "lib.rs", src / "x.rs/inner.rs"}));
    EXPECT_EQ(sorted_names(ws.load(), ws.root()), (Names{"InRsDir", "Lib"}));
}

TEST(ProjectLoad, EntriesChangedBetweenListingAndReadingArePassedOver) {
    // What a branch switch or an editor's atomic save can do to a listed file.
    const struct {
        const char* change;
        std::function<void(const fs::path& d)> apply;
    } cases[] = {
        {"removed", [](const fs::path& d) { fs::remove(d / "gone.rs"); }},
        {"parent replaced by a file",
         [](const fs::path& d) {
             fs::remove_all(d);
             std::ofstream(d) << "no folder";
         }},
        {"replaced by a dangling link",
         [](const fs::path& d) {
             fs::remove(d / "gone.rs");
             fs::create_symlink("nowhere", d / "gone.rs");
         }},
        {"replaced by a FIFO",
         [](const fs::path& d) {
             fs::remove(d / "gone.rs");
             ASSERT_EQ(::mkfifo((d / "gone.rs").c_str(), 0644), 0);
         }},
        {"replaced by a link to /dev/zero",
         [](const fs::path& d) {
             fs::remove(d / "gone.rs");
             fs::create_symlink("/dev/zero", d / "gone.rs");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        Workspace ws;
        ws.package("", "churn");
        ws.write("src/lib.rs", bound("Lib", "t.html"));
        ws.write("src/d/gone.rs", bound("Gone", "t.html"));
        int listings = 0;
        const auto index = load_listed(ws.root(), [&] {
            ++listings;
            c.apply(ws.root() / "src/d");
        });
        ASSERT_TRUE(index) << index.error();
        EXPECT_EQ(listings, 1);
        EXPECT_EQ(sorted_names(*index, ws.root()), Names{"Lib"});
    }
}

TEST(ProjectLoad, UnreadableRegularFileFailsTheLoad) {
    Workspace ws;
    ws.package("", "unreadable");
    ws.write("src/lib.rs", bound("Lib", "t.html"));
    const fs::path secret = ws.write("src/secret.rs", bound("Secret", "t.html"));
    fs::permissions(secret, fs::perms::none);
    // Root reads anything: then the reads check file access as `nobody`
    // (Cargo, started before, needs root's own folders).
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        for (const fs::path& dir : {ws.root(), ws.root() / "src"}) {
            fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
        }
    }
    // The reads run on worker threads: the effective user is changed for the
    // whole process (the saved one stays root, so it can be changed back).
    bool dropped = !as_root;
    const auto index = load_listed(ws.root(), [&] {
        if (as_root) {
            dropped = ::seteuid(65534) == 0;
        }
    });
    if (as_root) {
        EXPECT_EQ(::seteuid(0), 0);
    }
    ASSERT_TRUE(dropped);
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error(), "unable to read " + secret.string() + ": Permission denied");
}

TEST(ProjectLoad, SubdirectoryWithoutReadableMetadataIsPassedOver) {
    // `locked` can be listed but not searched, so `locked/inner` has no
    // metadata that can be read; root can read anything, so the walk runs in
    // a child process without root's rights.
    Workspace ws;
    ws.write("src/lib.rs", "");
    ws.write("src/locked/inner/x.rs", "");
    ws.write("src/locked/inner.rs/y.rs", "");
    for (const fs::path& dir : {ws.root(), ws.root() / "src"}) {
        fs::permissions(dir, fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
    }
    fs::permissions(ws.root() / "src/locked",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            ::_exit(2);
        }
        std::vector<fs::path> files;
        const auto walked = collect_rust_files(ws.root() / "src", files);
        std::string report = walked ? "ok" : walked.error();
        for (const fs::path& f : files) {
            report += '\n';
            report += f.lexically_relative(ws.root()).string(); // no system call
        }
        const bool written = ::write(pipe_fds[1], report.data(), report.size()) ==
                             static_cast<ssize_t>(report.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(pipe_fds[1]);
    std::string report;
    char chunk[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;) {
        report.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    fs::permissions(ws.root() / "src/locked", fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // `inner.rs` is no directory by its own metadata, so it is taken for a
    // file, as any unreadable entry named so.
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos <= report.size();) {
        const std::size_t end = std::min(report.find('\n', pos), report.size());
        lines.push_back(report.substr(pos, end - pos));
        pos = end + 1;
    }
    std::sort(lines.begin() + 1, lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"ok", "src/lib.rs", "src/locked/inner.rs"}));
}

TEST(ProjectLoad, CargoVariableNamesTheProgram) {
    Workspace ws;
    ws.package("", "env");
    ws.write("src/lib.rs", "");
    {
        CargoVariable cargo("false");
        const auto index = load_project(ws.root());
        ASSERT_FALSE(index);
        EXPECT_EQ(index.error(), "cargo metadata failed: `cargo metadata` exited with an error: ");
    }
    {
        CargoVariable cargo((ws.root() / "no-such-cargo").string());
        const auto index = load_project(ws.root());
        ASSERT_FALSE(index);
        EXPECT_EQ(
            index.error(),
            "cargo metadata failed: failed to start `cargo metadata`: No such file or directory");
    }
}

TEST(ProjectLoad, DeepNestingDoesNotExhaustTheStack) {
    Workspace ws;
    ws.package("", "deep");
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
    EXPECT_EQ(contexts[0].fields[0].ty, std::string(depth, '&') + "u8");
}

// The rendered type of `f` in `struct S { f: <type> }`.
std::string rendered(const std::string& type) {
    const auto file = RustFile::parse("struct S { f: " + type + " }");
    if (!file) {
        return "NO PARSE";
    }
    const RustStruct s = file->struct_of(file->items().at(0));
    return render_type(s.fields.at(0).type);
}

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

TEST(ProjectModel, ContextsToJson) {
    EXPECT_EQ(contexts_to_json({})->dump(), "[]");

    std::vector<TemplateContext> contexts{
        {"Page", "/w/t.html", {"upper", "fmt::money"}, {{"title", "&str", "/w/src/lib.rs"}}},
        {"Unit", "/w/t.html", {}, {}},
    };
    // What go-to-definition keeps stays out of the JSON.
    contexts[0].modules = {"m"};
    contexts[0].ordinal = 1;
    contexts[0].stamp = FileStamp{1, 2, 3, 4};
    contexts[0].fields[0].declared = SourceRange{{5, 6}, {5, 11}};
    const auto json = contexts_to_json(contexts);
    ASSERT_TRUE(json);
    EXPECT_EQ(json->dump(),
              R"([{"fields":[{"name":"title","source":"/w/src/lib.rs","ty":"&str"}],)"
              R"("helpers":["upper","fmt::money"],"name":"Page","template":"/w/t.html"},)"
              R"({"fields":[],"helpers":[],"name":"Unit","template":"/w/t.html"}])");

    // One path that is not UTF-8, anywhere, fails the whole conversion.
    std::vector<TemplateContext> bad_template = contexts;
    bad_template[1].template_path = "/w/\xFF.html";
    std::vector<TemplateContext> bad_source = contexts;
    bad_source[0].fields[0].source = "/w/src/\xC3.rs";
    for (const auto& list : {bad_template, bad_source}) {
        const auto failed = contexts_to_json(list);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "path contains invalid UTF-8 characters");
    }
}


// The declaration of each field of each loaded context, as go-to-definition asks for it.
std::vector<std::optional<SourceRange>> declarations(std::span<const TemplateContext> contexts) {
    std::vector<std::optional<SourceRange>> out;
    for (const TemplateContext& context : contexts) {
        for (const ContextField& field : context.fields) {
            out.push_back(find_field_declaration(context, field));
        }
    }
    return out;
}

// The range of a field `name` at `line` and `character` (ASCII name).
std::optional<SourceRange> name_at(std::uint32_t line, std::uint32_t character) {
    return SourceRange{{line, character}, {line, character + 4}};
}

TEST(ProjectDefinition, SameNamedStructsAnswerTheBoundOne) {
    const std::string bound_attrs = "#[derive(WithCorvex)] #[template(path = \"t.html\")]";
    struct Case {
        std::string source;
        std::vector<std::optional<SourceRange>> expected; // each field of each context, in order
    };
    const Case cases[] = {
        // One bound, after a same-named struct in another module.
        {"pub mod a { pub struct Page { pub name: String } }\n"
         "pub mod b { " + bound_attrs + " pub struct Page { pub name: String } }\n",
         {name_at(1, 85)}},
        // Both bound, in two modules, after an unbound one of that name.
        {"struct Dup { name: u8 }\n"
         "mod x { " + bound_attrs + " struct Dup { name: u8 } }\n"
         "mod y { " + bound_attrs + " struct Dup { name: u8 } }\n",
         {name_at(1, 72), name_at(2, 72)}},
        // Both bound, in one module, under different cfgs.
        {"mod m {\n"
         "    #[cfg(unix)] " + bound_attrs + " struct Dup { name: u8 }\n"
         "    #[cfg(not(unix))] " + bound_attrs + " struct Dup { name: u8 }\n"
         "}\n",
         {name_at(1, 81), name_at(2, 86)}},
        // Characters count UTF-16 units from the line start; a byte-order mark is one.
        {"\xEF\xBB\xBF" + bound_attrs + " struct Page { /* \xF0\x9F\x98\x80 */ name: String }\r\n",
         {name_at(0, 75)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Workspace ws;
        ws.package("", "pages");
        ws.write("src/lib.rs", c.source);
        const ProjectIndex index = ws.load();
        std::vector<TemplateContext> contexts;
        for (const TemplateContext& context : contexts_for_template(index, ws.root() / "t.html")) {
            contexts.push_back(context);
            ASSERT_TRUE(context.stamp.has_value()); // answered from the load's record
        }
        EXPECT_EQ(declarations(contexts), c.expected);

        // Without the record the file is read and parsed: the same answers.
        std::vector<TemplateContext> unstamped = contexts;
        for (TemplateContext& context : unstamped) {
            context.stamp.reset();
        }
        EXPECT_EQ(declarations(unstamped), c.expected);

        // Lines inserted above (after a byte-order mark, which leaves the
        // first line): the answers follow the file.
        const bool bom = c.source.starts_with("\xEF\xBB\xBF");
        std::string edited = c.source;
        edited.insert(bom ? 3 : 0, "// one\n// two\n");
        ws.write("src/lib.rs", edited);
        std::vector<std::optional<SourceRange>> moved = c.expected;
        for (std::optional<SourceRange>& range : moved) {
            const std::uint32_t shift = bom && range->start.line == 0 ? 1 : 0;
            range = SourceRange{{range->start.line + 2, range->start.character - shift},
                                {range->end.line + 2, range->end.character - shift}};
        }
        EXPECT_EQ(declarations(contexts), moved);
    }
}

TEST(ProjectDefinition, SourceChangedSinceTheLoad) {
    Workspace ws;
    ws.package("", "pages");
    const std::string source =
        "#[derive(WithCorvex)]\n#[template(path = \"t.html\")]\nstruct Page { id: u32 }\n";
    const fs::path lib = ws.write("src/lib.rs", source);
    const ProjectIndex index = ws.load();
    const std::span<const TemplateContext> contexts =
        contexts_for_template(index, ws.root() / "t.html");
    ASSERT_EQ(contexts.size(), 1u);
    const TemplateContext& page = contexts[0];
    ASSERT_EQ(page.fields.size(), 1u);
    const SourceRange loaded{{2, 14}, {2, 16}};
    EXPECT_EQ(find_field_declaration(page, page.fields[0]), loaded);

    // Rewritten in place to the same size and given back its time, the file
    // keeps its stamp: the record answers and the file is not read.
    struct stat before {};
    ASSERT_EQ(::stat(lib.c_str(), &before), 0);
    std::string shifted = source;
    shifted.replace(shifted.find("Page { id"), 9, "Page {  id");
    shifted.erase(shifted.find(" }\n"), 1);
    ASSERT_EQ(shifted.size(), source.size());
    ws.write("src/lib.rs", shifted);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, lib.c_str(), times, 0), 0);
    EXPECT_EQ(find_field_declaration(page, page.fields[0]), loaded);

    // Any other change: the file as it is now, or none.
    ws.write("src/lib.rs", "\n" + source);
    EXPECT_EQ(find_field_declaration(page, page.fields[0]), (SourceRange{{3, 14}, {3, 16}}));
    struct Case {
        const char* what;
        std::optional<std::string> replacement; // none: a FIFO in its place
    };
    const Case cases[] = {
        {"field renamed", "#[derive(WithCorvex)]\n#[template(path = \"t.html\")]\n"
                          "struct Page { key: u32 }\n"},
        {"struct renamed", "struct Book { id: u32 }\n"},
        {"no longer parses", "struct Page { id: u32\n"},
        {"not UTF-8", "struct Page { id: u32 } // \xFF\n"},
        {"removed", ""},
        {"a FIFO", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(lib);
        if (!c.replacement) {
            ASSERT_EQ(::mkfifo(lib.c_str(), 0600), 0);
        } else if (!c.replacement->empty()) {
            ws.write("src/lib.rs", *c.replacement);
        }
        EXPECT_EQ(find_field_declaration(page, page.fields[0]), std::nullopt);
    }
}

} // namespace
} // namespace corvex::project
