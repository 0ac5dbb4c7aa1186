// The JSON form of a list of contexts.
#include "project.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvex::project {
namespace {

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

} // namespace
} // namespace corvex::project
