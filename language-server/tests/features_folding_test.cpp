// Folding ranges: which blocks fold and in what order, down to 100,000 levels.
#include "folding.h"

#include "deep_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvex::features {
namespace {

// Each range as "startLine:startCharacter-endLine:endCharacter collapsedText".
std::vector<std::string> folds(std::string_view text) {
    std::vector<std::string> out;
    for (const lsp::FoldingRange& range : folding_ranges(text)) {
        // An absent character prints as 99, which no expected string holds, so a range missing one
        // cannot match.
        out.push_back(std::to_string(range.start_line) + ":" +
                      std::to_string(range.start_character.value_or(99)) + "-" +
                      std::to_string(range.end_line) + ":" +
                      std::to_string(range.end_character.value_or(99)) + " " +
                      range.collapsed_text.value_or(""));
    }
    return out;
}

TEST(FoldingRanges, BlocksWhoseTagsAreOnDifferentLines) {
    struct Case {
        std::string_view text;
        std::vector<std::string> folds;
    };
    // A fold runs from the end of the open tag to where the close tag starts, so "  {{/if}}" ends
    // at 1:2, and a block on one line gives none. In the fourth case the character before the tag
    // takes two UTF-8 bytes yet counts as one, hence 10 rather than 11. Ranges come outermost
    // first.
    const Case cases[] = {
        {"{{#if a}}x{{/if}}", {}},
        {"{{#if a}}\nbody\n{{/if}}", {"0:9-2:0 if \u2026"}},
        {"{{#if a}}x\n  {{/if}}", {"0:9-1:2 if \u2026"}},
        {"\u00e9{{#if a}}\n{{/if}}", {"0:10-1:0 if \u2026"}},
        // An unclosed block does not fold; the closed blocks inside it do.
        {"{{#if a}}\n{{#each b}}\nx\n{{/each}}\n", {"1:11-3:0 each \u2026"}},
        {"{{#if a}}\n{{#with b}}x{{/with}}\n{{else}}\n{{#each c}}\ny\n{{/each}}\n{{/if}}",
         {"0:9-6:0 if \u2026", "3:11-5:0 each \u2026"}},
        {"{{{{raw}}}}\nx\n{{{{/raw}}}}{{!--\nc\n--}}{{x}}", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(folds(c.text), c.folds) << c.text;
    }
    const std::vector<lsp::FoldingRange> ranges = folding_ranges("{{#if a}}\nbody\n{{/if}}");
    ASSERT_EQ(ranges.size(), 1u);
    // The encoding adds the kind "region".
    EXPECT_EQ(lsp::to_json(ranges[0]), nlohmann::json::parse(R"({
        "collapsedText": "if \u2026", "endCharacter": 0, "endLine": 2, "kind": "region",
        "startCharacter": 9, "startLine": 0})"));
}

// 100,000 nested blocks, one per line.
std::string deep_blocks() {
    return testing::nested_template("{{#if a}}\n", "", "{{/if}}\n");
}

constexpr std::size_t DEEP = testing::DEEP_LEVELS;

TEST(FoldingRanges, DeepNestingIsBuiltWithoutRecursion) {
    const std::vector<lsp::FoldingRange> ranges = folding_ranges(deep_blocks());
    // Every block folds. Ranges come outermost first, so the last one is the innermost block,
    // opened on line DEEP - 1 and closed on line DEEP.
    ASSERT_EQ(ranges.size(), static_cast<std::size_t>(DEEP));
    EXPECT_EQ(ranges.back().start_line, static_cast<std::uint32_t>(DEEP - 1));
    EXPECT_EQ(ranges.back().end_line, static_cast<std::uint32_t>(DEEP));
}

} // namespace
} // namespace corvex::features
