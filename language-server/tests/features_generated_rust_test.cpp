// The Rust code a template compiles to: written to `f`, fields read from
// `self`, and the compile error in place of code.
#include "generated_rust.h"

#include <gtest/gtest.h>

#include <string_view>

namespace corvex::features {
namespace {

TEST(GeneratedRust, CodeOrTheCompileError) {
    struct Case {
        std::string_view text;
        nlohmann::json answer;
    };
    const Case cases[] = {
        {"Hi {{{name}}}!",
         {{"Ok", R"(write!(f, "Hi {}!", ::corvex::AsDisplay::as_display(&self.name))?;)"}}},
        {"ok {{x}}",
         {{"Ok", R"(write!(f, "ok {}", ::corvex::AsDisplayHtml::as_display_html(&self.x))?;)"}}},
        {"{{#each items}}",
         {{"Err", "block `each` is missing `{{/each}}` [unclosed-block] at bytes 15..15"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(generated_rust(c.text), c.answer) << c.text;
    }
}

} // namespace
} // namespace corvex::features
