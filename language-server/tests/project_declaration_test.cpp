// Where a bound struct declares a field, from the load's record or the file
// as it is now.
#include "project_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace corvex::project {
namespace {
namespace fs = std::filesystem;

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
