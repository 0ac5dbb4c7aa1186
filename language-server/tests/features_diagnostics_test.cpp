// Context checks: which helpers and fields of a template are flagged, over
// which text, and in which order; and the bytes that a publication puts on the
// wire.
#include "bound_contexts.h"
#include "deep_template.h"
#include "diagnostics.h"
#include "diagnostics_internal.h"
#include "json_text.h"
#include "positions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvex::features {
namespace {

// The context findings of a publication of `text`, in the order published.
std::vector<nlohmann::json> context_findings(std::string_view text,
                                             std::span<const project::TemplateContext> contexts) {
    // The findings are read back from the published JSON params; the URI and the version 1 only
    // fill the params.
    const nlohmann::json params =
        nlohmann::json::parse(publication_params(text, "file:///t.html", 1, contexts));
    std::vector<nlohmann::json> out;
    // Only the two context codes are kept, dropping the syntax diagnostics that the publication
    // lists first.
    for (const nlohmann::json& diagnostic : params["diagnostics"]) {
        if (diagnostic["code"] == "unknown-field" || diagnostic["code"] == "unknown-helper") {
            out.push_back(diagnostic);
        }
    }
    return out;
}

// Each context finding as "code:covered text", in the order published.
std::vector<std::string> findings_of(std::string_view text,
                                     std::span<const project::TemplateContext> contexts) {
    const auto offset = [&](const nlohmann::json& position) {
        return lsp::position_to_offset(text, position["line"].get<std::uint32_t>(),
                                       position["character"].get<std::uint32_t>());
    };
    std::vector<std::string> out;
    for (const nlohmann::json& finding : context_findings(text, contexts)) {
        const std::uint64_t start = offset(finding["range"]["start"]);
        const std::uint64_t end = offset(finding["range"]["end"]);
        // The published range must not end before it starts, or the substring length wraps around.
        out.push_back(finding["code"].get<std::string>() + ":" +
                      std::string(text.substr(start, end - start)));
    }
    return out;
}

// The same table as the direct check, now read back through the published ranges, plus the
// else-branch cases of each and if_some.
TEST(ContextDiagnostics, FlagsUnknownHelpersAndFieldsInWalkOrder) {
    const std::vector<project::TemplateContext> contexts{
        project::context_with({"name", "items"}, {})};
    struct Case {
        std::string_view text;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {R"({{name}}{{this.name}}{{../name}}{{name.first}}{{42}}{{"s"}}{{@index}}{{this}})", {}},
        {"{{title}} {{../title.x}}", {"unknown-field:title", "unknown-field:../title.x"}},
        {"{{upper name}}", {"unknown-helper:upper"}},
        {R"({{lookup items 0}}{{try_lookup items name}}{{format "{}" name}})", {}},
        {"{{lookup items missing}}", {"unknown-field:missing"}},
        {"{{lookup}}", {"unknown-field:lookup"}},
        {"{{#each items}}{{title}}{{/each}}", {}},
        {"{{#each nope}}{{title}}{{/each}}", {"unknown-field:nope"}},
        {"{{#if flag}}{{title}}{{/if}}", {"unknown-field:flag", "unknown-field:title"}},
        {"{{#unless flag}}{{title}}{{/unless}}", {"unknown-field:flag", "unknown-field:title"}},
        {"{{#with user}}{{#if x}}{{y}}{{/if}}{{/with}}", {"unknown-field:user"}},
        {"{{#each items}}{{shout x}}{{/each}}", {"unknown-helper:shout"}},
        {"{{#if a b}}{{/if}}", {"unknown-field:a"}},
        {"{{(helper x) y}}", {"unknown-field:y"}},
        {"{{#if a}}{{b}}{{else}}{{c}}{{/if}}{{d}}",
         {"unknown-field:a", "unknown-field:b", "unknown-field:c", "unknown-field:d"}},
        {"{{shout (lower x) y}}", {"unknown-helper:shout", "unknown-field:y"}},
        // The else branch of each and if_some is checked as the code around the block.
        {"{{#each items}}{{else}}{{nope}}{{/each}}", {"unknown-field:nope"}},
        {"{{#each items}}{{#if_some x}}{{else}}{{nope}}{{/if_some}}{{/each}}", {}},
        {"{{! title }}{{{{raw}}}}{{title}}{{{{/raw}}}}", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findings_of(c.text, contexts), c.expected) << c.text;
    }
}

TEST(ContextDiagnostics, MessagesNameTheHelperAndTheStrippedField) {
    const std::vector<project::TemplateContext> contexts{project::context_with({"name"}, {})};
    // Walk order puts the helper's finding before the finding for its argument.
    const auto findings = context_findings("{{upper ../../title.first}}", contexts);
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0]["message"],
              "helper `upper` is not built in or configured for this template");
    EXPECT_EQ(findings[1]["message"],
              "field `title` does not exist on any context associated with this template");
}

// Helpers match by their last path segment across all contexts, so "text::upper" still fails
// against "crate::text::upper".
TEST(ContextDiagnostics, HelpersAndFieldsOfEveryBoundContextCount) {
    const std::vector<project::TemplateContext> contexts{
        project::context_with({"name"}, {"crate::text::upper"}),
        project::context_with({"items"}, {"shout"}),
    };
    EXPECT_EQ(findings_of("{{upper items}}{{shout name}}{{text::upper name}}", contexts),
              std::vector<std::string>{"unknown-helper:text::upper"});
}

// Without contexts, no context finding is published even for unknown names and helpers.
TEST(ContextDiagnostics, NothingWithoutBoundContexts) {
    EXPECT_TRUE(findings_of("{{title}}{{upper x}}{{#if y}}{{/if}}", {}).empty());
}

TEST(ContextDiagnostics, DeepNestingDoesNotExhaustTheStack) {
    // nested_template wraps "{{title}}" in nested if blocks, deep enough that a per-level
    // recursive walk could run out of stack.
    const std::string text = testing::nested_template("{{#if name}}", "{{title}}", "{{/if}}");
    const std::vector<project::TemplateContext> contexts{project::context_with({"name"}, {})};
    EXPECT_EQ(findings_of(text, contexts), std::vector<std::string>{"unknown-field:title"});
}

} // namespace
} // namespace corvex::features
