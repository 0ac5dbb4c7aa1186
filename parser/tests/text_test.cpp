/*
 * Tests the UTF-8 white-space helpers and the number-word check from text.h. The white-space test
 * walks every code point up to U+FFFF except surrogates. It encodes each one with the local
 * encoder and wraps it between two letters. It then requires the forward and backward byte
 * scanners to agree with is_white_space. A second test feeds truncated and malformed byte
 * sequences, and the number test runs a table of accepted and rejected words.
 */
#include "text.h"

#include <gtest/gtest.h>

#include <string>

namespace corvex {
namespace {

// Handles only code points below U+10000, which is all the loop feeds it. For example, U+00A0
// becomes 0xC2 (0xC0 | 2) then 0xA0 (0x80 | 0x20), and U+3000 takes three bytes.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Every code point up to U+FFFF: the byte-level tests must agree with the code-point set, and
// that set must be exactly the listed one.
TEST(WhiteSpace, ByteTestsAgreeWithTheCodePointSet) {
    const char32_t listed[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                               0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                               0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                               0x2029, 0x202F, 0x205F, 0x3000};
    std::size_t found = 0;
    for (char32_t c = 0; c < 0x10000; ++c) {
        // Surrogates are skipped because they are not valid scalar values in UTF-8.
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        const std::string encoded = utf8(c);
        // The letters on both sides make the scanners find the boundary inside text. Forward
        // scanning starts at offset 1, and backward scanning ends at 1 + length, where a match
        // must report exactly the encoded size.
        std::string text = "a";
        text.append(encoded).append("b");
        const std::size_t length = encoded.size();
        const bool space = is_white_space(c);
        found += space ? 1 : 0;
        ASSERT_EQ(white_space_at(text, 1), space ? length : 0)
            << std::hex << static_cast<unsigned>(c);
        ASSERT_EQ(white_space_before(text, 1 + length), space ? length : 0)
            << std::hex << static_cast<unsigned>(c);
    }
    // The count check plus the per-member check together prove the set equals the list, with
    // nothing extra.
    EXPECT_EQ(found, std::size(listed));
    for (char32_t c : listed) {
        EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    }
}

TEST(WhiteSpace, TruncatedOrInvalidBytesAreNotSpace) {
    // Covers a truncated lead byte, a lead byte followed by a non-continuation byte, lone
    // continuation bytes seen backwards, an offset at the end and an empty text; each reports
    // zero.
    EXPECT_EQ(white_space_at("\xC2", 0), 0u);
    EXPECT_EQ(white_space_at("\xE2\x80", 0), 0u);
    EXPECT_EQ(white_space_at("\xE2\x20\x80", 0), 0u);
    EXPECT_EQ(white_space_before("\x80\x80", 2), 0u);
    EXPECT_EQ(white_space_at("x", 1), 0u);
    EXPECT_EQ(white_space_before("", 0), 0u);
}

TEST(NumberWord, AcceptsExactlyTheDecimalGrammar) {
    const struct {
        const char* word;
        bool number;
    } cases[] = {
        {"0", true},         {"42", true},       {"-7", true},      {"+7", true},
        {"3.25", true},      {".5", true},       {"5.", true},      {"-.5e3", true},
        {"1e10", true},      {"1E+10", true},    {"2.5e-3", true},  {"inf", true},
        {"-INFINITY", true}, {"NaN", true},      {"+nan", true},    {"iNfInItY", true},
        {"", false},         {".", false},       {"-", false},      {"1e", false},
        {"1e+", false},      {"e5", false},      {"1_000", false},  {"0x10", false},
        {"1.2.3", false},    {"infinit", false}, {"nan(1)", false}, {"1 ", false},
        {"--1", false},      {"1f", false},      {"0x1p3", false},  {"infinityy", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_number_word(c.word), c.number) << c.word;
    }
}

} // namespace
} // namespace corvex
