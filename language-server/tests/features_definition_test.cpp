// Go-to-definition: the search of a field's declaration in its source file on
// disk, the range it answers, and the request's answers.
#include "definition.h"
#include "scratch.h"

#include "cursor_marker.h"
#include "uri.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace corvex::features {
namespace {

namespace fs = std::filesystem;

// Where go-to-definition on `{{name}}` leads when `field` is the one bound
// field of a struct `A` in `modules`, the `ordinal`-th of that name there. The
// context carries no stamp, so the source file is read.
std::optional<lsp::Location> definition_of(const project::ContextField& field,
                                           std::vector<std::string> modules = {},
                                           std::size_t ordinal = 0) {
    project::TemplateContext context;
    context.name = "A";
    context.fields = {field};
    context.modules = std::move(modules);
    context.ordinal = ordinal;
    return definition_location("{{" + field.name + "}}", lsp::Position{0, 2},
                               std::span<const project::TemplateContext>(&context, 1));
}

class Definition : public ::testing::Test {
protected:
    fs::path write(const std::string& name, std::string_view content) {
        return scratch_.write(name, content);
    }

    ScratchDir scratch_{"corvex-definition"};
    const fs::path& dir_ = scratch_.path();
};

TEST_F(Definition, FindsTheFieldInTheStructThatTheContextNames) {
    struct Case {
        std::string_view source;
        std::string name;
        std::optional<lsp::Range> range;
        std::vector<std::string> modules = {};
        std::size_t ordinal = 0;
    };
    const Case cases[] = {
        // The struct A's own declaration, whatever comes before it.
        {"struct B { title: String }\nstruct A { title: String }", "title",
         lsp::Range{{1, 11}, {1, 16}}},
        {"struct User { name: String }\nstruct A { user: User, name: String }", "name",
         lsp::Range{{1, 23}, {1, 27}}},
        {"struct A {\n    valid: bool,\n    id: u32,\n}\n", "id", lsp::Range{{2, 4}, {2, 6}}},
        {"// id: the key\nstruct A { id: u32 }", "id", lsp::Range{{1, 11}, {1, 13}}},
        {"const S: &str = \"id: x\";\nstruct A { id: u32 }", "id", lsp::Range{{1, 11}, {1, 13}}},
        {"struct A { id : u32 }", "id", lsp::Range{{0, 11}, {0, 13}}},
        {"mod m { pub struct A { id: u32 } }", "id", lsp::Range{{0, 23}, {0, 25}}, {"m"}},
        // The struct A of the context's modules, the ordinal-th of that name there.
        {"mod a { struct A { id: u32 } }\nmod b { struct A { id: u32 } }", "id",
         lsp::Range{{1, 19}, {1, 21}}, {"b"}},
        {"struct A { id: u32 }\nmod b { struct A { id: u32 } }", "id", lsp::Range{{0, 11}, {0, 13}}},
        {"mod b { mod c { struct A { id: u32 } } struct A { id: u32 } }", "id",
         lsp::Range{{0, 50}, {0, 52}}, {"b"}},
        {"#[cfg(a)] struct A { id: u32 }\n#[cfg(b)] struct A { id: u32 }", "id",
         lsp::Range{{1, 21}, {1, 23}}, {}, 1},
        {"#[cfg(a)] mod m { struct A { id: u32 } }\n#[cfg(b)] mod m { struct A { id: u32 } }",
         "id", lsp::Range{{1, 29}, {1, 31}}, {"m"}, 1},
        {"mod a { struct A { id: u32 } }", "id", std::nullopt, {"b"}},
        {"struct A { id: u32 }", "id", std::nullopt, {}, 1},
        {"struct A { #[x] r#type: String }", "r#type", lsp::Range{{0, 16}, {0, 22}}},
        {"struct A {\r\n    id: u32,\r\n}", "id", lsp::Range{{1, 4}, {1, 6}}},
        {"/* \xC3\xA9\xF0\x9F\x98\x80 */ struct A { id: u32 }", "id", lsp::Range{{0, 21}, {0, 23}}},
        {"\xEF\xBB\xBFstruct A { id: u32 }", "id", lsp::Range{{0, 12}, {0, 14}}},
        // The struct or the field is no longer there, or the file no longer parses.
        {"struct B { id: u32 }", "id", std::nullopt},
        {"struct A { other: u32 }\nstruct B { id: u32 }", "id", std::nullopt},
        {"struct A { id: u32", "id", std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path path = write("case" + std::to_string(n++) + ".rs", c.source);
        const std::optional<lsp::Location> location =
            definition_of({c.name, "u32", path}, c.modules, c.ordinal);
        ASSERT_EQ(location.has_value(), c.range.has_value()) << c.source;
        if (location) {
            EXPECT_EQ(location->range, *c.range) << c.source;
            EXPECT_EQ(location->uri, lsp::file_path_to_uri(path));
        }
    }
}

// A source replaced by a FIFO is never opened for reading: no writer would come.
TEST_F(Definition, SourceReplacedByAFifoGivesNone) {
    const fs::path path = dir_ / "lib.rs";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(definition_of({"id", "u32", path}).has_value());
}

TEST_F(Definition, UnreadableOrInvalidSourceGivesNone) {
    EXPECT_FALSE(definition_of({"id", "u32", dir_ / "missing.rs"}).has_value());
    EXPECT_FALSE(definition_of({"id", "u32", write("bad.rs", "id: u8 \xFF")}).has_value());
    EXPECT_FALSE(definition_of({"id", "u32", dir_}).has_value());
}

TEST_F(Definition, RelativeSourceIsJoinedToTheCurrentDirectory) {
    const fs::path path = write("lib.rs", "struct A { id: u32 }");
    const fs::path relative = fs::relative(path, fs::current_path());
    ASSERT_FALSE(relative.is_absolute());
    const std::optional<lsp::Location> location = definition_of({"id", "u32", relative});
    ASSERT_TRUE(location.has_value());
    EXPECT_EQ(location->uri, lsp::file_path_to_uri(fs::current_path() / relative));
}

TEST_F(Definition, NameInAnElseBranchIsTheEnclosingContextsField) {
    // The block's alias is not bound in its else branch.
    const fs::path source = write("page.rs", "struct Page { id: u8 }");
    std::vector<project::TemplateContext> contexts(1);
    contexts[0].name = "Page";
    contexts[0].fields = {{"id", "u8", source}};
    const MarkedText cursor =
        mark_cursor("{{#if_some_ref x as |id|}}{{else}}{{i^d}}{{/if_some_ref}}");
    const std::optional<lsp::Location> location =
        features::definition_location(cursor.text, cursor.position, contexts);
    ASSERT_TRUE(location.has_value());
    EXPECT_EQ(location->range, (lsp::Range{{0, 14}, {0, 16}}));
}

} // namespace
} // namespace corvex::features
