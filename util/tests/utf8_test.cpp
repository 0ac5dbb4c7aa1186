/*
 * Table tests for the UTF-8, hex, Rust file name and string hash helpers: each row gives an input
 * and the expected result, and a failure message shows the input. The UTF-8 rows cover each kind
 * of invalid sequence that find_utf8_error tells apart, and the encoder is checked against both
 * the validator and the lead-byte length.
 */
#include "corvex/util/utf8.h"

#include "corvex/util/hex.h"
#include "corvex/util/rust_file.h"
#include "corvex/util/string_hash.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <unordered_map>

namespace corvex::util {
namespace {

TEST(Utf8, FindsTheFirstInvalidSequence) {
    struct Case {
        std::string bytes;
        std::optional<Utf8Error> error;
    };
    // valid_up_to is the offset of the bad sequence and error_len the length of its valid prefix,
    // so the overlong, surrogate and too-large cases all fail at their second byte with length 1.
    const Case cases[] = {
        {"", std::nullopt},
        {"plain ascii, longer than eight bytes", std::nullopt},
        {"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", std::nullopt},
        {"abcdefgh\xFF", Utf8Error{8, 1}},
        {"a\xC0\xAF", Utf8Error{1, 1}},         // overlong two-byte form
        {"a\xE0\x80\xAF", Utf8Error{1, 1}},     // overlong three-byte form
        {"a\xED\xA0\x80", Utf8Error{1, 1}},     // a surrogate
        {"a\xF4\x90\x80\x80", Utf8Error{1, 1}}, // above U+10FFFF
        {"a\xF0\x9F\x98x", Utf8Error{1, 3}},    // a valid prefix of three bytes
        {"a\xE2\x82", Utf8Error{1, 0}},         // cut off by the end
        {"\x80", Utf8Error{0, 1}},              // a stray continuation byte
    };
    for (const Case& c : cases) {
        const auto error = find_utf8_error(c.bytes);
        ASSERT_EQ(error.has_value(), c.error.has_value()) << c.bytes;
        // is_valid_utf8 is checked on the same rows, so it must agree with find_utf8_error on
        // every case.
        EXPECT_EQ(is_valid_utf8(c.bytes), !c.error.has_value()) << c.bytes;
        if (error) {
            EXPECT_EQ(error->valid_up_to, c.error->valid_up_to) << c.bytes;
            EXPECT_EQ(error->error_len, c.error->error_len) << c.bytes;
        }
    }
    EXPECT_EQ(utf8_error_text({3, 2}), "invalid utf-8 sequence of 2 bytes from index 3");
    EXPECT_EQ(utf8_error_text({3, 0}), "incomplete utf-8 byte sequence from index 3");
}

TEST(Utf8, LossyRepairReplacesEachInvalidSequence) {
    const std::string R(REPLACEMENT_CHARACTER);
    EXPECT_EQ(lossy_utf8("ok \xC3\xA9"), "ok \xC3\xA9");
    // \xFF and \xFE are each an invalid sequence of their own, so two replacement characters
    // appear.
    EXPECT_EQ(lossy_utf8("a\xFF\xFE"
                         "b"),
              "a" + R + R + "b");
    EXPECT_EQ(lossy_utf8("a\xF0\x9F\x98x"), "a" + R + "x");
    // A sequence cut off by the end is replaced whole by one character, whereas the same prefix
    // followed by 'x' keeps the 'x'.
    EXPECT_EQ(lossy_utf8("a\xF0\x9F\x98"), "a" + R);
    EXPECT_EQ(utf8_sequence_length("\xF0\x9F\x98\x80", 0), 4u);
    EXPECT_EQ(utf8_sequence_length("\xF0\x9F\x98", 0), 0u);
    // Position 2 is the continuation byte of é, so no sequence starts there.
    EXPECT_EQ(utf8_sequence_length("a\xC3\xA9", 2), 0u);
}

TEST(Utf8, CharacterBoundaries) {
    // "a", "é" (2 bytes), "😀" (4 bytes), "b"
    const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80"
                             "b";
    struct Case {
        std::size_t pos, floor, ceil;
    };
    // Worked case: position 5 lies inside the four-byte character at 3-6, so floor gives 3 and
    // ceil gives 7; 100 is clamped to the length 8.
    const Case cases[] = {
        {0, 0, 0}, {1, 1, 1}, {2, 1, 3}, {3, 3, 3},   {5, 3, 7},
        {6, 3, 7}, {7, 7, 7}, {8, 8, 8}, {100, 8, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(floor_char_boundary(text, c.pos), c.floor) << c.pos;
        EXPECT_EQ(ceil_char_boundary(text, c.pos), c.ceil) << c.pos;
    }
    // A text that starts inside a character stays put at 0.
    EXPECT_EQ(floor_char_boundary("\x80\x80x", 1), 0u);
}

TEST(Utf8, LengthsFromTheLeadByte) {
    const std::string text = "a\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\x80\xE2\x82";
    struct Case {
        std::size_t pos, length;
    };
    const Case cases[] = {
        {0, 1},  {1, 2}, {3, 3}, {6, 4}, {10, 1}, // a stray continuation byte
        {11, 2},                                  // a three-byte lead cut off by the end
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_char_length(text, c.pos), c.length) << c.pos;
    }
    EXPECT_EQ(utf8_lead_length(0xE2), 3u);
}

TEST(Utf8, EncodesEveryLengthAsTheValidatorReadsIt) {
    // Covers the first and last values of the one-, two- and four-byte lengths and the start of
    // the three-byte one, so each branch of encode_utf8 and each length boundary is hit.
    for (const char32_t code_point :
         {U'\0', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFD', U'\x10000', U'\x10FFFF'}) {
        char buffer[4];
        const std::size_t length = encode_utf8(code_point, buffer);
        const std::string_view encoded(buffer, length);
        EXPECT_EQ(utf8_sequence_length(encoded, 0), length) << std::uint32_t(code_point);
        EXPECT_EQ(utf8_lead_length(static_cast<unsigned char>(buffer[0])), length);
    }
    char buffer[4];
    EXPECT_EQ(std::string_view(buffer, encode_utf8(0xFFFD, buffer)), REPLACEMENT_CHARACTER);
    // U+1F600 pins the exact four-byte output, not only its length.
    EXPECT_EQ(std::string_view(buffer, encode_utf8(0x1F600, buffer)), "\xF0\x9F\x98\x80");
}

TEST(Hex, DigitValues) {
    const std::string digits = "0123456789abcdefABCDEF";
    const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                          11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (std::size_t i = 0; i < digits.size(); ++i) {
        EXPECT_EQ(hex_digit_value(digits[i]), values[i]) << digits[i];
    }
    // The neighbours of the digit ranges ('/', ':', '@', '`'), letters past f and a non-ASCII byte
    // all give -1.
    for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\xC3'}) {
        EXPECT_EQ(hex_digit_value(c), -1) << c;
    }
    for (int value = 0; value < 16; ++value) {
        EXPECT_EQ(hex_digit_value(UPPER_HEX_DIGITS[value]), value);
        EXPECT_EQ(hex_digit_value(LOWER_HEX_DIGITS[value]), value);
        // toupper and tolower tie the two tables together, so an entry out of step in either one
        // fails here.
        EXPECT_EQ(std::toupper(LOWER_HEX_DIGITS[value]), UPPER_HEX_DIGITS[value]);
        EXPECT_EQ(std::tolower(UPPER_HEX_DIGITS[value]), LOWER_HEX_DIGITS[value]);
    }
}

TEST(RustFileName, NeedsTheExactExtensionAfterAStem) {
    // "..rs" passes because rfind finds the dot at index 1 after the stem "."; in ".rs" the dot is
    // at index 0, so there is no stem.
    const struct {
        std::string_view name;
        bool rust;
    } cases[] = {
        {"lib.rs", true},       {"a.b.rs", true},  {"..rs", true},     {".rs", false},
        {"lib.rs.orig", false}, {"lib.RS", false}, {"lib.rsx", false}, {"librs", false},
        {"rs", false},          {"lib.", false},   {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_rust_file_name(c.name), c.rust) << c.name;
    }
}

TEST(StringHash, FindsOwnedKeysByBorrowedText) {
    std::unordered_map<std::string, int, StringHash, std::equal_to<>> map{{"key", 1}};
    // The view "key" is cut from a longer text and is found through the transparent hash and
    // std::equal_to<> without building a std::string; "ke" checks that a prefix does not match.
    const std::string_view borrowed = std::string_view("a key").substr(2);
    ASSERT_NE(map.find(borrowed), map.end());
    EXPECT_EQ(map.find(borrowed)->second, 1);
    EXPECT_EQ(map.find(std::string_view("ke")), map.end());
}

} // namespace
} // namespace corvex::util
