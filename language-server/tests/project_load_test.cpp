// The project load as a whole: Cargo's packages, their trees, reloads and
// the load's errors.
#include "project_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace corvex::project {
namespace {
namespace fs = std::filesystem;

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

} // namespace
} // namespace corvex::project
