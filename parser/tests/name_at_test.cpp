#include "corvex/name_at.h"

#include "corvex/compiler.h"

#include <gtest/gtest.h>

#include <string>

namespace corvex {
namespace {

std::string_view source_name(NameSource source) {
    switch (source) {
    case NameSource::None:
        return "None";
    case NameSource::Field:
        return "Field";
    case NameSource::BlockThis:
        return "BlockThis";
    case NameSource::Alias:
        return "Alias";
    case NameSource::Private:
        return "Private";
    case NameSource::Refused:
        return "Refused";
    }
    return "?";
}

struct Case {
    std::string_view marked; // the template with "^" at the cursor
    NameSource source;
    std::string_view field = {};
    bool compiles = true; // the whole template compiles
};

TEST(NameAt, ReadsANameAsTheCompilerDoes) {
    const Case cases[] = {
        {"{{na^me}}", NameSource::Field, "name"},
        {"{{us^er.name}}", NameSource::Field, "user"},
        {"{{user.na^me}}", NameSource::Field, "user"},
        {"{{name^}}", NameSource::Field, "name"},
        // Blocks that rebind `this`, and the else branches that see the enclosing scope.
        {"{{#with x}}{{us^er}}{{/with}}", NameSource::BlockThis},
        {"{{#each items}}{{na^me}}{{/each}}", NameSource::BlockThis},
        {"{{#each items}}{{#each items}}{{else}}{{na^me}}{{/each}}{{/each}}",
         NameSource::BlockThis},
        {"{{#if user}}{{na^me}}{{/if}}", NameSource::Field, "name"},
        {"{{#unless user}}{{else}}{{na^me}}{{/unless}}", NameSource::Field, "name"},
        {"{{#each items}}{{else}}{{na^me}}{{/each}}", NameSource::Field, "name"},
        {"{{#if_some user}}{{else}}{{na^me}}{{/if_some}}", NameSource::Field, "name"},
        // "../" climbs one block per step, counting blocks that bind nothing.
        {"{{#with user}}{{../na^me}}{{/with}}", NameSource::Field, "name"},
        {"{{#with user}}{{../../na^me}}{{/with}}", NameSource::Refused},
        {"{{#with user}}{{#if a}}{{../na^me}}{{/if}}{{/with}}", NameSource::BlockThis},
        {"{{#with user}}{{#with a}}{{../../na^me}}{{/with}}{{/with}}", NameSource::Field, "name"},
        {"{{#each items}}{{else}}{{../na^me}}{{/each}}", NameSource::Field, "name"},
        // Aliases: a path that names one reads it; an aliased block leaves `this` alone.
        {"{{#with user as |u|}}{{u^.name}}{{/with}}", NameSource::Alias},
        {"{{#each items as |item|}}{{na^me}}{{/each}}", NameSource::Field, "name"},
        {"{{#with x}}{{#each items as |item|}}{{ite^m}}{{/each}}{{/with}}", NameSource::Alias},
        {"{{#each items as |item|}}{{#with x}}{{ite^m}}{{/with}}{{/each}}", NameSource::BlockThis},
        {"{{#each items}}{{@ind^ex}}{{/each}}", NameSource::Private},
        // Only values are names: not a helper's name, a literal or text.
        {"{{upp^er name}}", NameSource::None},
        {"{{upper na^me}}", NameSource::Field, "name"},
        {"{{upper (lower na^me)}}", NameSource::Field, "name"},
        {"{{lookup us^er 1}}", NameSource::Field, "user"},
        {"{{format \"{:>5}\" na^me}}", NameSource::Field, "name"},
        {"{{form^at}}", NameSource::Field, "format"},
        {"{{tr^ue}}", NameSource::None},
        {"{{upper \"na^me\"}}", NameSource::None},
        {"he^llo {{name}}", NameSource::None},
        {"{{#wi^th user}}{{/with}}", NameSource::None},
        // What the compiler refuses: the tag, a block around it, an else it does not allow.
        {"{{lookup us^er}}", NameSource::Refused},
        {"{{#with x}}{{else}}{{na^me}}{{/with}}", NameSource::Refused},
        {"{{#custom x}}{{na^me}}{{/custom}}", NameSource::Refused},
        {"{{#with user extra}}{{na^me}}{{/with}}", NameSource::Refused},
        // Problems elsewhere in the template do not matter.
        {"{{#each items}}{{../../x}}{{/each}}{{na^me}}", NameSource::Field, "name", false},
        {"{{#if a}}{{na^me}}", NameSource::Field, "name", false},
    };
    for (const Case& c : cases) {
        std::string text(c.marked);
        const std::size_t cursor = text.find('^');
        text.erase(cursor, 1);
        const SyntaxTree tree = parse_template(text);
        const NameAt name = name_at(tree, cursor);
        EXPECT_EQ(source_name(name.source), source_name(c.source)) << c.marked;
        EXPECT_EQ(name.field, c.field) << c.marked;
        if (c.source == NameSource::Field && c.compiles) {
            // The generated code reads the field from the bound struct.
            const Compiler compiler =
                new_compiler(CompilerOptions{"f", "self"}, default_block_helpers());
            const auto code = compile(compiler, text);
            ASSERT_TRUE(code) << c.marked << ": " << code.error().message;
            EXPECT_NE(code->find("self." + std::string(c.field)), std::string::npos)
                << c.marked << ": " << *code;
        }
    }
}

} // namespace
} // namespace corvex
