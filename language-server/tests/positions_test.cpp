/*
 * Checks conversions between byte offsets into UTF-8 text and positions, where the line counts
 * line feeds and the character counts UTF-16 units. Table cases fix how offset_to_position and
 * position_to_offset clamp past a line or text end and inside a multibyte character. A round trip
 * over every character start ties the two together. The batch forms offsets_to_positions and
 * spans_to_ranges must give, element by element, what the single offset_to_position gives.
 */
#include "positions.h"
#include "positions_internal.h"

#include <gtest/gtest.h>

#include "cursor_marker.h"

namespace corvex::lsp {
namespace {

// U+1F600 (four bytes, two UTF-16 units) and U+00E9 (two bytes, one unit).
constexpr std::string_view GRIN = "\xF0\x9F\x98\x80";
constexpr std::string_view E_ACUTE = "\xC3\xA9";

TEST(OffsetToPosition, ClampsAndCountsUtf16Units) {
    const std::string grin_a = std::string(GRIN) + "a";
    struct Case {
        std::string text;
        std::uint64_t offset;
        Position expected;
    } cases[] = {
        {"", 0, {0, 0}},
        {"", 7, {0, 0}},
        {"a\r\nb", 2, {0, 2}}, // a carriage return is a character of its line
        {"a\r\nb", 3, {1, 0}},
        {"a\r\nb", 99, {1, 1}},
        {"ab\n", 3, {1, 0}},
        {grin_a, 4, {0, 2}},
        {grin_a, 5, {0, 3}},
        {grin_a, 2, {0, 0}}, // inside the astral character: its start
        {std::string(E_ACUTE), 1, {0, 0}},
        {std::string(E_ACUTE), 2, {0, 1}},
        {"x\n" + std::string(E_ACUTE) + std::string(GRIN) + "y", 8, {1, 3}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(offset_to_position(c.text, c.offset), c.expected)
            << "text " << ::testing::PrintToString(c.text) << " offset " << c.offset;
    }
}

TEST(PositionToOffset, ClampsToLineAndTextEnds) {
    const std::string grin_a = std::string(GRIN) + "a";
    struct Case {
        std::string text;
        std::uint32_t line;
        std::uint32_t character;
        std::uint64_t expected;
    } cases[] = {
        {"", 0, 0, 0},
        {"", 3, 9, 0},
        {"a\r\nb", 0, 1, 1},
        {"a\r\nb", 0, 9, 2}, // the line feed, after the carriage return
        {"a\r\nb", 1, 1, 4},
        {"ab\n", 1, 0, 3},
        {"ab\n", 1, 5, 3},
        {"ab\n", 7, 0, 3},
        {grin_a, 0, 1, 0}, // second unit of the surrogate pair: the character's start
        {grin_a, 0, 2, 4},
        {grin_a, 0, 3, 5},
        {grin_a, 0, 4, 5},
        {"ab\ncd", 0, 4294967295u, 2},
        {"ab\ncd", 4294967295u, 0, 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(position_to_offset(c.text, c.line, c.character), c.expected)
            << "text " << ::testing::PrintToString(c.text) << " at " << c.line << ":"
            << c.character;
    }
}

TEST(PositionConversions, RoundTripOnEveryCharacterBoundary) {
    const std::string text = "{{#if a}}\r\n  " + std::string(GRIN) + std::string(E_ACUTE) +
                             "{{name}}\n\n\xE2\x80\xA6{{/if}}";
    for (std::uint64_t offset = 0; offset <= text.size(); ++offset) {
        // A byte of the form 10xxxxxx continues a multibyte character, and such an offset maps to
        // its character's start, so it cannot round-trip and is skipped. The offset equal to the
        // size, the end, is still checked.
        if (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) {
            continue;
        }
        const Position position = offset_to_position(text, offset);
        EXPECT_EQ(position_to_offset(text, position.line, position.character), offset);
    }
}

TEST(PositionConversions, CursorMarkerGivesTheOffset) {
    const auto marked = mark_cursor(std::string("{{#each items}}\n  ") + std::string(GRIN) +
                                    "{{na^me}}\n{{/each}}");
    // Character 8 is two spaces, two units for the grin, and the four characters of "{{na" before
    // the caret.
    EXPECT_EQ(offset_to_position(marked.text, marked.offset), (Position{1, 8}));
    EXPECT_EQ(position_to_offset(marked.text, 1, 8), marked.offset);
}

TEST(OffsetsToPositions, AgreesWithSingleConversionsInAnyOrder) {
    const std::string texts[] = {
        "a\r\n" + std::string(GRIN) + "b\n" + std::string(E_ACUTE) + "\n",
        "plain\nascii\n\nlines\n",
        "x\xC3\ny\xF0\x9F\nz\x80\n", // invalid UTF-8 that swallows line feeds
    };
    for (const std::string& text : texts) {
        std::vector<std::uint64_t> descending;
        // Counts down from two past the end to 0, so the list holds offsets past the end and every
        // offset inside a character.
        for (std::uint64_t offset = text.size() + 2; offset-- > 0;) {
            descending.push_back(offset); // past the end, inside characters
        }
        std::vector<std::uint64_t> ascending(descending.rbegin(), descending.rend());
        // A small offset and a zero after the descending run make the list go back up, so the
        // batch must not rely on any order.
        descending.push_back(4);
        descending.push_back(0);
        for (const auto& offsets : {descending, ascending}) {
            const std::vector<Position> positions = offsets_to_positions(text, offsets);
            ASSERT_EQ(positions.size(), offsets.size());
            for (std::size_t i = 0; i < offsets.size(); ++i) {
                EXPECT_EQ(positions[i], offset_to_position(text, offsets[i]))
                    << testing::PrintToString(text) << " offset " << offsets[i];
            }
        }
    }
    EXPECT_TRUE(offsets_to_positions("text", {}).empty());
}

TEST(SpansToRanges, EachEndAsASingleConversionGivesIt) {
    const std::string text =
        "a\r\n" + std::string(GRIN) + "b\n" + std::string(E_ACUTE) + "\nx\xC3\n";
    // Spans out of order, reversed, empty, inside a character and past the end.
    const std::vector<Span> spans{{9, 12}, {0, 3}, {5, 4}, {7, 7}, {6, 40}, {1, 13}};
    // Each range end must be converted on its own: a reversed span such as {5, 4} stays reversed,
    // and an end past the text clamps like a single offset.
    const std::vector<Range> ranges = spans_to_ranges(text, spans);
    ASSERT_EQ(ranges.size(), spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(ranges[i], (Range{offset_to_position(text, spans[i].start),
                                    offset_to_position(text, spans[i].end)}))
            << "span " << i;
    }
    EXPECT_TRUE(spans_to_ranges(text, {}).empty());
}

} // namespace
} // namespace corvex::lsp
