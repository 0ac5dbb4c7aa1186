// The contexts bound to the file a URI names, as JSON: found through the URI's
// path, empty for any other URI, and an error when a path is not UTF-8.
#include "project_contexts.h"

#include "bound_contexts.h"

#include <gtest/gtest.h>

#include <string>

namespace corvex::features {
namespace {

// Gives the context a fixed absolute template path, so the file URI in the cases names it, and
// indexes only that one context.
project::ProjectIndex index_with(project::TemplateContext context) {
    context.template_path = "/nowhere/templates/page.html";
    project::ProjectIndex index;
    index.add(std::move(context));
    return index;
}

TEST(ProjectContexts, TheContextsOfTheFileTheUriNames) {
    const project::ProjectIndex index =
        index_with(project::context("Page", {{"name", "String"}}, {"upper"}));
    // Each field carries its name, source file and type. The source is filled in by
    // `project::context`, since this test never sets it.
    const nlohmann::json page = nlohmann::json::array({{
        {"fields", {{{"name", "name"}, {"source", "src/lib.rs"}, {"ty", "String"}}}},
        {"helpers", {"upper"}},
        {"name", "Page"},
        {"template", "/nowhere/templates/page.html"},
    }});
    struct Case {
        std::string uri;
        nlohmann::json answer;
    };
    // A different file, a URI without the file scheme and text that is not a URI all succeed with
    // an empty array rather than an error.
    const Case cases[] = {
        {"file:///nowhere/templates/page.html", page},
        {"file:///nowhere/templates/other.html", nlohmann::json::array()},
        {"untitled:Untitled-1", nlohmann::json::array()},
        {"not a uri", nlohmann::json::array()},
    };
    for (const Case& c : cases) {
        const auto answer = project_contexts(index, c.uri);
        ASSERT_TRUE(answer) << c.uri;
        EXPECT_EQ(*answer, c.answer) << c.uri;
    }
}

TEST(ProjectContexts, APathThatIsNotUtf8IsTheError) {
    project::TemplateContext context = project::context("Page", {{"name", "String"}}, {});
    // One byte that is not UTF-8 in a field's source path turns the whole answer into an error,
    // even though the URI matches.
    context.fields[0].source = "src/bad\xff/page.rs";
    const auto answer =
        project_contexts(index_with(std::move(context)), "file:///nowhere/templates/page.html");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "path contains invalid UTF-8 characters");
}

} // namespace
} // namespace corvex::features
