/*
 * Checks a fast JSON reader, `read_json`, against nlohmann. Any text the fast reader takes must
 * also be accepted by nlohmann, after `repair_json_strings` has replaced bad text inside strings,
 * and must give an equal value; texts it declines are left to nlohmann. `parse_json`, the
 * fallback's own builder, must give nlohmann's values and its error texts word for word. A shared
 * case table labels each text Fast, Decline or Invalid. Further tests cover the replacement of bad
 * string text, number types, string capacity and nesting 100,000 deep. A seeded random generator
 * adds thousands of valid texts and mutated copies, all checked by the same rule.
 */
#include "json_reader.h"
#include "same_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace corvex::json {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// What the fallback reads: nlohmann, given the text with bad text in strings
// replaced; discarded when it refuses the text.
json read_with_nlohmann(const std::string& text) {
    // When `repair_json_strings` gives no value, the text is parsed as it is. With exceptions
    // turned off, a refused text comes back as a discarded value instead of throwing.
    return json::parse(repair_json_strings(text).value_or(text), nullptr, false);
}

// The rule for every text: whatever the fast reader gives, nlohmann gives too.
// Returns whether the fast reader took the text.
bool check_against_nlohmann(const std::string& text) {
    // Only one direction is checked. A text the fast reader declines is not compared here, so
    // declining never breaks this rule.
    const auto fast = read_json(text);
    if (fast) {
        const json reference = read_with_nlohmann(text);
        EXPECT_FALSE(reference.is_discarded()) << "accepted what nlohmann rejects: " << text;
        EXPECT_TRUE(same(*fast, reference)) << "differs from nlohmann: " << text;
    }
    return fast.has_value();
}

// The expected fate of a case text. Decline and Invalid both mean the fast reader returns nothing;
// they differ only in whether nlohmann accepts the text.
enum class Outcome {
    Fast,    // the fast reader takes it
    Decline, // valid, left to nlohmann
    Invalid, // nlohmann rejects it
};

struct Case {
    std::string text;
    Outcome outcome;
};

std::vector<Case> cases() {
    using enum Outcome;
    // Integers are taken only from INT64_MIN up to UINT64_MAX. Anything beyond that range, and any
    // fraction or exponent, is declined even though it is valid.
    std::vector<Case> table = {
        // Structure and white space.
        {"{}", Fast},
        {"[]", Fast},
        {" \t\r\n[ 1 , -2,true,false,null ] \n", Fast},
        {R"({"a":[{"b":[]}],"c":{},"":"empty key"})", Fast},
        {R"({"a":1,"a":[2]})", Fast}, // the last value wins
        {R"({"a":{"b":1},"b":0,"a":"x"})", Fast},
        {"", Invalid},
        {" \n", Invalid},
        {"[1,]", Invalid},
        {R"({"a":1,})", Invalid},
        {"[1 2]", Invalid},
        {R"({"a" 1})", Invalid},
        {R"({"a":})", Invalid},
        {"{1:2}", Invalid},
        {"{'a':1}", Invalid},
        {"[1", Invalid},
        {R"({"a":1)", Invalid},
        {"[", Invalid},
        {"{", Invalid},
        {"[1]]", Invalid},
        {"{}}", Invalid},
        {"]", Invalid},
        {"1 2", Invalid},
        {"[] []", Invalid},
        {"{} x", Invalid},
        {"// note\n1", Invalid},
        {"/* note */ 1", Invalid},
        {"\v1", Invalid},
        {"\xEF\xBB\xBF{}", Decline}, // a byte order mark, which nlohmann skips
        {"\xEF\xBB{}", Invalid},
        {"[1]\0"s, Decline}, // nlohmann stops at a NUL byte
        {"\0[1]"s, Invalid},
        // Literals.
        {"true", Fast},
        {"false", Fast},
        {"null", Fast},
        {"tru", Invalid},
        {"nul", Invalid},
        {"True", Invalid},
        {"truex", Invalid},
        {"NaN", Invalid},
        {"Infinity", Invalid},
        // Numbers.
        {"0", Fast},
        {"-0", Fast},
        {"[-1,7,123456789]", Fast},
        {"9223372036854775807", Fast},
        {"9223372036854775808", Fast},
        {"18446744073709551615", Fast},
        {"-9223372036854775808", Fast},
        {"18446744073709551616", Decline},
        {"99999999999999999999", Decline},
        {"-9223372036854775809", Decline},
        {"1.5", Decline},
        {"-0.0", Decline},
        {"1e3", Decline},
        {"1E+2", Decline},
        {"[0.5e-1]", Decline},
        {"01", Invalid},
        {"-01", Invalid},
        {"00", Invalid},
        {"+1", Invalid},
        {"-", Invalid},
        {"-a", Invalid},
        {"1.", Invalid},
        {".5", Invalid},
        {"1e", Invalid},
        {"0x10", Invalid},
        // Escapes.
        {R"("\" \\ \/ \b \f \n \r \t")", Fast},
        {R"("\u0041\u00e9\u00E9\u20AC\uFFFF")", Fast},
        {R"("\u0000")", Fast}, // a NUL byte
        {R"("\uD834\uDD1E \ud83d\ude00")", Fast},
        {R"("\uD800\uDC00\uDBFF\uDFFF")", Fast},
        {R"("\x")", Invalid},
        {R"("\U0041")", Invalid},
        {R"("\u12")", Invalid},
        {R"("\u12G4")", Invalid},
        {R"("\uD800\u12")", Invalid}, // a lone surrogate, then a bad escape
        {R"("\uD800\uDG00")", Invalid},
        {R"("\uD800\)", Invalid},
        {R"("\)", Invalid},
        {R"("\")", Invalid},
        {R"("abc)", Invalid},
        // Control bytes.
        {"\"a\x01\"", Invalid},
        {"\"\x1F\"", Invalid},
        {"\"a\nb\"", Invalid},
        {"\"\t\"", Invalid},
        {"\"a\0b\""s, Invalid},
        {"\"\x7F\"", Fast},
        // UTF-8 at the edges of each length and of the valid ranges.
        {"\"\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF\"", Fast},
        {"\"\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF\"", Fast},
        {"\"\xC3", Invalid}, // unterminated
        // Bytes that are not UTF-8 outside strings.
        {"\xFF", Invalid},
        {"[\x80]", Invalid},
        {"[1\xC3\xA9]", Invalid},
        {"{\xE2\x82\xAC:1}", Invalid},
        {"[\"a\"\xFF]", Invalid},
        {"{\"a\":1}\xFF", Invalid},
        {"\xFF\"a\"", Invalid},
    };
    // Escapes, multi-byte characters and bad bytes at every offset of a
    // block of sixteen or sixty-four bytes, on both sides of the block boundary.
    for (std::size_t k = 0; k < 70; ++k) {
        const std::string pad(k, 'a');
        // An escaped quote, then an escaped backslash followed by an `\n` escape.
        table.push_back({"\"" + pad + "\\\"" + pad + "\\\\\\n" + pad + "\"", Fast});
        table.push_back({"\"" + pad + "\xE2\x82\xAC" + pad + "\"", Fast});
        table.push_back({"\"" + pad + "\\uD83D\\uDE00" + pad + "\"", Fast});
        // The first string ends right after an escaped backslash, so the next quote closes it and
        // a second string follows.
        table.push_back({"[\"" + pad + "\\\\\",\"" + pad + "\"]", Fast});
        // A leading escaped backslash, then an escaped quote after the pad; only the final quote
        // closes the string.
        table.push_back({"\"\\\\" + pad + "\\\"x\"", Fast});
        // A truncated sequence, a bad byte and a lone high surrogate are each replaced, so the
        // text is still taken.
        table.push_back({"\"" + pad + "\xE2\x82" + pad + "\xFF\\uD83D" + pad + "\"", Fast});
        // A raw control byte inside a string is refused at any offset.
        table.push_back({"\"" + pad + "\x01" + pad + "\"", Invalid});
        // A backslash followed by the pad's letter. When k is 0 it is followed by the closing
        // quote instead, which it escapes, leaving the string unclosed.
        table.push_back({"\"" + pad + "\\" + pad + "\"", Invalid});
        // The text ends right after a backslash.
        table.push_back({"\"" + pad + "\\", Invalid});
        // An escaped quote is the last thing in the text, so the string never closes.
        table.push_back({"\"" + pad + "\\\"", Invalid});
    }
    return table;
}

// For declined and invalid texts, nlohmann's own verdict tells the two apart, so a label cannot
// drift from what nlohmann does.
TEST(ReadJson, AgreesWithNlohmann) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.text);
        const bool fast = check_against_nlohmann(c.text);
        EXPECT_EQ(fast, c.outcome == Outcome::Fast);
        if (c.outcome != Outcome::Fast) {
            EXPECT_EQ(read_with_nlohmann(c.text).is_discarded(), c.outcome == Outcome::Invalid);
        }
    }
}

// The fallback's own DOM builder: the values nlohmann's parser builds, its
// error texts word for word, at any depth.
TEST(ParseJson, BuildsWhatNlohmannBuildsAndKeepsItsErrorText) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.text);
        // Both sides parse the same repaired text, so only the builders are compared.
        const std::string text = repair_json_strings(c.text).value_or(c.text);
        const auto parsed = parse_json(text);
        try {
            // nlohmann reports failure by throwing; the builder must then fail with exactly the
            // `what()` text.
            const json reference = json::parse(text);
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_TRUE(same(*parsed, reference));
        } catch (const json::exception& error) {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), error.what());
        }
    }
    // Repeated keys keep the last value: "a" ends as [3], and the object has two members.
    EXPECT_TRUE(same(*parse_json(R"({"a":1,"b":[{"a":2.5}],"a":[3]})"),
                     json::parse(R"({"a":[3],"b":[{"a":2.5}]})")));

    // 100,000 opening brackets and then 100,000 closing ones make 200,000 bytes. With one byte cut
    // off, the error is expected at column 200000.
    constexpr std::size_t depth = 100000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    const std::string P = "[json.exception.parse_error.101] parse error at line 1, column ";
    const struct {
        std::string text;
        std::string error;
    } failures[] = {
        {"{oops", P + "2: syntax error while parsing object key - invalid literal; last read: "
                      "'{o'; expected string literal"},
        {"", P + "1: syntax error while parsing value - unexpected end of input; expected '[', "
                 "'{', or a literal"},
        {"[1] x", P + "5: syntax error while parsing value - invalid literal; last read: '1] x'; "
                      "expected end of input"},
        {"1e999", "[json.exception.out_of_range.406] number overflow parsing '1e999'"},
        {"\"\\x\"", P + "3: syntax error while parsing value - invalid string: forbidden "
                        "character after backslash; last read: '\"\\x'"},
        {deep.substr(0, deep.size() - 1),
         P + "200000: syntax error while parsing array - unexpected end of input; expected ']'"},
    };
    for (const auto& f : failures) {
        // Each text must fail with its expected message exactly; a failing check prints only the
        // first 20 bytes of a long text.
        const auto parsed = parse_json(f.text);
        ASSERT_FALSE(parsed) << f.text.substr(0, 20);
        EXPECT_EQ(parsed.error(), f.error);
    }
    // The uncut deep text builds without error and equals nlohmann's value.
    const auto nested = parse_json(deep);
    ASSERT_TRUE(nested);
    EXPECT_TRUE(same(*nested, json::parse(deep)));
}

// Inside strings, each lone surrogate escape and each byte outside a
// well-formed UTF-8 sequence reads as one U+FFFD, in both readers.
TEST(ReadJson, ReplacesBadTextInStringsOneUnitAtATime) {
    const std::string R = "\xEF\xBF\xBD";
    // Every byte outside a valid sequence is replaced on its own, so the overlong pair C0 80 C1 BF
    // gives four replacements. E2 followed by the valid C3 A9 gives one replacement and keeps the
    // valid character. A high surrogate escape pairs only with a low escape directly after it;
    // anything between them, even another high one, leaves it lone.
    const struct {
        const char* what;
        std::string raw;      // string contents as written
        std::string expected; // as read
    } cases[] = {
        {"stray continuation bytes", "a\x80\xBF b", "a" + R + R + " b"},
        {"C0 and C1 alone", "\xC0 \xC1", R + " " + R},
        {"overlong, two bytes", "\xC0\x80\xC1\xBF", R + R + R + R},
        {"overlong, three bytes", "\xE0\x80\xAF\xE0\x9F\xBF", R + R + R + R + R + R},
        {"overlong, four bytes", "\xF0\x8F\xBF\xBF", R + R + R + R},
        {"encoded surrogates", "\xED\xA0\x80\xED\xBF\xBF", R + R + R + R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"F5 to FF", "\xF5\x80\x80\x80\xF8\xFE\xFF", R + R + R + R + R + R + R},
        {"truncated before the quote", "\xF0\x9F\x98", R + R + R},
        {"truncated before ASCII", "\xE2\x82!\xC3(", R + R + "!" + R + "("},
        {"truncated before a valid character", "\xE2\xC3\xA9", R + "\xC3\xA9"},
        {"truncated before an escape", "\xE2\x82\\n", R + R + "\n"},
        {"second byte out of range", "\xE2\x28\xA1", R + "(" + R},
        {"valid at the range edges", "\xED\x9F\xBF\xF4\x8F\xBF\xBF",
         "\xED\x9F\xBF\xF4\x8F\xBF\xBF"},
        {"high surrogate at the end", "\\ud83d", R},
        {"low surrogate alone", "x\\uDE00y", "x" + R + "y"},
        {"high, then a non-low escape", "\\uD83D\\u0041\\uD83D\\n", R + "A" + R + "\n"},
        {"high, then another high that pairs", "\\uD800\\uD800\\uDC00", R + "\xF0\x90\x80\x80"},
        {"low, then high", "\\uDFFF\\uD800", R + R},
        {"pair split by other text", "\\uD83Dx\\uDE00", R + "x" + R},
        {"escape, then a bad byte", "\\uD83D\xFF", R + R},
        // Each edge of both surrogate ranges, and the units just outside them.
        {"just outside the surrogates", "\\uD7FF\\uE000", "\xED\x9F\xBF\xEE\x80\x80"},
        {"no surrogate, then a low one", "\\uD7FF\\uDC00", "\xED\x9F\xBF" + R},
        {"lone surrogates at the range edges", "\\uD800 \\uDBFF \\uDC00 \\uDFFF",
         R + " " + R + " " + R + " " + R},
        {"pairs at the range edges", "\\uD800\\uDC00\\uD800\\uDFFF\\uDBFF\\uDC00\\uDBFF\\uDFFF",
         "\xF0\x90\x80\x80\xF0\x90\x8F\xBF\xF4\x8F\xB0\x80\xF4\x8F\xBF\xBF"},
        {"high, then a high or no surrogate", "\\uD800\\uDBFF\\uDBFF\\uE000",
         R + R + R + "\xEE\x80\x80"},
        {"low, then low", "\\uDC00\\uDC00\\uDFFF\\uDFFF", R + R + R + R},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Alone, as a key, and repeated across blocks of sixteen and
        // sixty-four bytes, where many replacements grow the text.
        std::string long_raw, long_expected;
        for (int i = 0; i < 40; ++i) {
            // Pad lengths cycle from 1 to 19, shifting each repetition's offset within the blocks.
            const std::string pad(static_cast<std::size_t>(1 + i % 19), '-');
            long_raw += pad + c.raw;
            long_expected += pad + c.expected;
        }
        // The key form expects an object whose key and only array element are both the replaced
        // text.
        const std::pair<std::string, json> texts[] = {
            {"\"" + c.raw + "\"", c.expected},
            {"{\"" + c.raw + "\":[\"" + c.raw + "\"]}", {{c.expected, {c.expected}}}},
            {"\"" + long_raw + "\"", long_expected},
        };
        for (const auto& [text, expected] : texts) {
            const auto fast = read_json(text);
            ASSERT_TRUE(fast.has_value()) << text;
            // The fast value must equal the expected text, and nlohmann must read the same from
            // the repaired text.
            EXPECT_EQ(*fast, expected) << text;
            EXPECT_EQ(read_with_nlohmann(text), expected) << text;
        }
    }
}

TEST(ReadJson, GivesNlohmannsNumberTypes) {
    // Zero is unsigned while minus zero is signed. nlohmann keeps non-negative integers unsigned
    // and negative ones signed, and the fast reader must give the same types.
    EXPECT_EQ(read_json("-0")->type(), json::value_t::number_integer);
    EXPECT_EQ(read_json("0")->type(), json::value_t::number_unsigned);
    // Both ends of the 64-bit ranges come back exact.
    EXPECT_EQ(read_json("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
    EXPECT_EQ(read_json("18446744073709551615")->get<std::uint64_t>(), UINT64_MAX);
}

TEST(ReadJson, DecodedStringTakesNoMoreThanItsRawLength) {
    std::string raw;
    for (int i = 0; i < 200; ++i) {
        raw += "<p class=\\\"x\\\">caf\xC3\xA9 \\u00e9</p>\\n";
    }
    const auto value = read_json("{\"text\":\"" + raw + "\"}");
    ASSERT_TRUE(value.has_value());
    const auto& text = (*value)["text"].get_ref<const std::string&>();
    // A capacity above the raw length would mean the string was reserved or grown beyond its
    // source.
    EXPECT_LE(text.capacity(), raw.size());
    EXPECT_EQ(text, json::parse("\"" + raw + "\"").get<std::string>());
}

TEST(ReadJson, DeepNestingNeedsNoCallStack) {
    // Arrays and objects, each nested 100,000 deep; the object form holds a single 1 at the
    // bottom.
    constexpr std::size_t depth = 100000;
    const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    std::string objects;
    for (std::size_t i = 0; i < depth; ++i) {
        objects += "{\"a\":";
    }
    objects += "1" + std::string(depth, '}');
    for (const std::string& text : {arrays, objects}) {
        // Both readers must take the full text and agree on its value.
        EXPECT_TRUE(check_against_nlohmann(text));
        // Unclosed: the partly built value is dropped.
        EXPECT_FALSE(read_json(text.substr(0, text.size() - 1)).has_value());
    }
}

// Random JSON texts with escapes, multi-byte characters, bad text inside
// strings and white space; `fast` stays true while the text holds only what
// the fast reader takes.
class Generator {
public:
    // A fixed seed makes every run produce the same texts.
    explicit Generator(std::uint32_t seed) : random_(seed) {}

    // At depth 0 only choices 0 to 4, the scalars, are drawn. Above depth 0, choices 5 and 7 make
    // arrays and 6 and 8 fall to the default object case. Strings take two of the choices. Only
    // case 4 clears `fast`; bad text inside strings leaves it set, since the fast reader replaces
    // such text.
    std::string value(int depth, bool& fast) {
        std::string out;
        space(out);
        switch (pick(depth > 0 ? 9 : 5)) {
        case 0:
        case 1:
            string(out);
            break;
        case 2:
            integer(out);
            break;
        case 3:
            // Each literal comes out a third of the time: true at 1 in 3, then false and null
            // equally.
            out += pick(3) == 0 ? "true" : pick(2) == 0 ? "false" : "null";
            break;
        case 4: {
            static const char* const floats[] = {"1.5",
                                                 "-0.0",
                                                 "2e10",
                                                 "1E-3",
                                                 "-12.5e+3",
                                                 "18446744073709551616",
                                                 "-9223372036854775809"};
            // Fractions, exponents and integers just past the 64-bit ranges, all of which the fast
            // reader declines.
            out += floats[pick(7)];
            fast = false;
            break;
        }
        case 5:
        case 7: {
            out += '[';
            // Zero to four elements, so empty containers appear too.
            const int n = pick(5);
            for (int i = 0; i < n; ++i) {
                if (i) {
                    out += ',';
                }
                out += value(depth - 1, fast);
            }
            space(out);
            out += ']';
            break;
        }
        default: {
            out += '{';
            const int n = pick(5);
            for (int i = 0; i < n; ++i) {
                if (i) {
                    out += ',';
                }
                space(out);
                // Few keys, so that some repeat.
                out += "\"k" + std::to_string(pick(4)) + "\"";
                space(out);
                out += ':' + value(depth - 1, fast);
            }
            space(out);
            out += '}';
            break;
        }
        }
        space(out);
        return out;
    }

    // `text` with a few bytes changed, inserted, removed or cut off.
    std::string mutate(std::string text) {
        static const char specials[] = "\"\\{}[],:0-e.u \x01\x80\xC3\xED\xF4\xFF";
        // One to three edits. A cut can empty the text, which ends the edits early.
        const int edits = 1 + pick(3);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const auto at = static_cast<std::size_t>(pick(static_cast<int>(text.size())));
            // Half the time the byte comes from `specials`, mostly JSON punctuation and bytes that
            // begin or break UTF-8 sequences; otherwise it can be any byte value.
            const char byte =
                pick(2) == 0 ? specials[pick(sizeof specials - 1)] : static_cast<char>(pick(256));
            switch (pick(4)) {
            case 0:
                text[at] = byte;
                break;
            case 1:
                text.insert(at, 1, byte);
                break;
            case 2:
                text.erase(at, 1);
                break;
            default:
                // Cuts everything from `at` on; with `at` at 0 the text becomes empty.
                text.resize(at);
                break;
            }
        }
        return text;
    }

    // Uniform over 0 to n - 1; n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

private:
    void space(std::string& out) {
        static const char spaces[] = " \t\n\r";
        // Each further space character comes with a chance of 1 in 4, so most runs are empty.
        while (pick(4) == 0) {
            out += spaces[pick(4)];
        }
    }

    void integer(std::string& out) {
        static const char* const edges[] = {"0",
                                            "-0",
                                            "9223372036854775807",
                                            "9223372036854775808",
                                            "-9223372036854775808",
                                            "18446744073709551615"};
        // A quarter of the integers are the 64-bit edges. The rest split evenly between any signed
        // value and an unsigned value shifted right by 0 to 63 bits, which spreads their sizes.
        // All of them fall in the ranges the fast reader takes.
        if (pick(4) == 0) {
            out += edges[pick(6)];
        } else if (pick(2) == 0) {
            out += std::to_string(std::uniform_int_distribution<std::int64_t>(INT64_MIN)(random_));
        } else {
            out +=
                std::to_string(std::uniform_int_distribution<std::uint64_t>()(random_) >> pick(64));
        }
    }

    void string(std::string& out) {
        static const char* const escapes[] = {"\\\"", "\\\\", "\\/", "\\b",     "\\f",
                                              "\\n",  "\\r",  "\\t", "\\u0000", "\\u001F"};
        out += '"';
        // A third of the strings have 40 pieces, long enough to span several blocks; the rest have
        // zero to five.
        const int pieces = pick(3) == 0 ? 40 : pick(6);
        for (int i = 0; i < pieces; ++i) {
            switch (pick(8)) {
            case 0:
                out += escapes[pick(10)];
                break;
            case 1: {
                char hex[16];
                // The value stays below 0xD800, so it is never a surrogate; the case of the hex
                // digits varies.
                const auto unit = static_cast<unsigned>(pick(0xD800));
                std::snprintf(hex, sizeof hex, pick(2) ? "\\u%04x" : "\\u%04X", unit);
                out += hex;
                break;
            }
            case 2: {
                char hex[16];
                // A high escape then a low one, always a valid pair.
                std::snprintf(hex, sizeof hex, "\\u%04X\\u%04x", 0xD800 + pick(0x400),
                              0xDC00 + pick(0x400));
                out += hex;
                break;
            }
            case 3:
                utf8(out, code_point());
                break;
            case 4: {
                // A lone surrogate, unless the next piece happens to pair it.
                char hex[16];
                // Anywhere from 0xD800 to 0xDFFF, so it may be a high or a low surrogate.
                std::snprintf(hex, sizeof hex, "\\u%04X", 0xD800 + pick(0x800));
                out += hex;
                break;
            }
            case 5: {
                static const char* const bad[] = {
                    "\x80",     "\xC0\xAF",     "\xED\xA0\x80", "\xF4\x90\x80\x80",
                    "\xE2\x82", "\xF0\x9F\x98", "\xFF",         "\xC3"};
                // Both readers replace these bytes, so `fast` stays true.
                out += bad[pick(8)];
                break;
            }
            default: {
                // A run of printable ASCII.
                const int n = 1 + pick(24);
                for (int k = 0; k < n; ++k) {
                    const auto c = static_cast<char>(' ' + pick(95));
                    // A quote or backslash would end or escape the string, so either becomes 'q'.
                    out += c == '"' || c == '\\' ? 'q' : c;
                }
                break;
            }
            }
        }
        out += '"';
    }

    std::uint32_t code_point() {
        // Ranges for two-, three- and four-byte sequences, skipping the surrogates. Choosing a
        // range first, uniformly, gives four-byte characters a quarter of the draws instead of
        // nearly all of them.
        static const std::uint32_t starts[] = {0x80, 0x800, 0xE000, 0x10000};
        static const std::uint32_t ends[] = {0x7FF, 0xD7FF, 0xFFFF, 0x10FFFF};
        const int range = pick(4);
        return std::uniform_int_distribution<std::uint32_t>(starts[range], ends[range])(random_);
    }

    // Expects cp of 0x80 or above. The lead byte carries the top bits, then each continuation byte
    // carries six. For 0x20AC this gives 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C, which is E2 82 AC.
    static void utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        }
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }

    std::mt19937 random_;
};

TEST(ReadJson, AgreesWithNlohmannOnRandomTexts) {
    Generator generate(20240611);
    int fast_taken = 0;
    for (int i = 0; i < 3000; ++i) {
        bool fast = true;
        // Nesting depth is drawn from 0 to 4.
        const std::string text = generate.value(generate.pick(5), fast);
        SCOPED_TRACE(text);
        // Unmutated texts are always valid JSON, so nlohmann must accept them.
        ASSERT_FALSE(read_with_nlohmann(text).is_discarded());
        const bool taken = check_against_nlohmann(text);
        // The fast reader takes exactly the texts that contain no declined number.
        EXPECT_EQ(taken, fast);
        fast_taken += taken;
        for (int m = 0; m < 3; ++m) {
            // Mutated texts may or may not be valid. Only the agreement rule is checked for them,
            // not whether they are taken.
            check_against_nlohmann(generate.mutate(text));
        }
    }
    // More than a third of the texts taken keeps the fast path well exercised rather than drowned
    // out by declined numbers.
    EXPECT_GT(fast_taken, 1000);
}

} // namespace
} // namespace corvex::json
