// Signature help: only on a built-in helper's name.
#include "signature_help.h"

#include "cursor_marker.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace corvex::features {
namespace {

TEST(SignatureHelp, OnlyOnABuiltinHelperName) {
    struct Case {
        std::string_view marked;
        std::optional<std::string_view> label;
    };
    // The cursor must be in, or just after, a helper's name in a plain tag. On an argument, on a
    // helper inside a parenthesized subexpression, or on a longer name such as `lookups`, there is
    // no help. The label lists the helper's parameters.
    const Case cases[] = {
        {"{{look^up map key}}", "lookup values index"},
        {"{{lookup^ map key}}", "lookup values index"},
        {"{{lookup ^map key}}", std::nullopt},
        {"{{#each (try_look^up m k)}}{{/each}}", std::nullopt},
        {"{{try_lookup^ m k}}", "try_lookup map key"},
        {"{{for^mat \"{:>4}\" n}}", "format \"{specifier}\" value"},
        {"{{lookups^}}", std::nullopt},
        {"^", std::nullopt},
    };
    for (const Case& c : cases) {
        const MarkedText cursor = mark_cursor(c.marked);
        const std::optional<lsp::SignatureHelp> help = signature_help(cursor.text, cursor.position);
        ASSERT_EQ(help.has_value(), c.label.has_value()) << c.marked;
        if (help) {
            ASSERT_EQ(help->signatures.size(), 1u);
            EXPECT_EQ(help->signatures[0].label, *c.label) << c.marked;
        }
    }
    // The encoding marks the single signature as active and carries its documentation.
    const MarkedText cursor = mark_cursor("{{look^up map key}}");
    EXPECT_EQ(lsp::to_json(*signature_help(cursor.text, cursor.position)),
              nlohmann::json::parse(R"({"activeSignature": 0, "signatures": [
                  {"documentation": "Index a value with `values[index]`.",
                   "label": "lookup values index"}]})"));
}

} // namespace
} // namespace corvex::features
