// The index's keys: template paths absolute, missing, linked or with a NUL.
#include "project_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace corvex::project {
namespace {
namespace fs = std::filesystem;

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

} // namespace
} // namespace corvex::project
