/*
 * Tests decode_message. A malformed payload must fail with an error that quotes the payload on a
 * single line, bounded in length, with control characters escaped and invalid bytes replaced. Any
 * payload shaped as a response must decode to a Response, even when its fields have odd types.
 */
#include "jsonrpc.h"

#include <string>

#include <gtest/gtest.h>

namespace corvex::wire {
namespace {

using nlohmann::json;

TEST(DecodeMessage, FailuresQuoteThePayloadOnOneLineBounded) {
    struct Case {
        const char* what;
        std::string payload;
        std::string error; // the failure starts with this
    } cases[] = {
        {"payload not JSON", "{oops", "malformed LSP payload `{oops`: "},
        {"payload not a message", "[1]", "malformed LSP payload `[1]`: "},
        {"fractional id", R"({"id":1.5,"method":"m"})",
         R"(malformed LSP payload `{"id":1.5,"method":"m"}`: invalid id)"},
        {"id nested 100,000 deep",
         R"({"id":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"method":"m"})",
         "malformed LSP payload `{\"id\":[[[["},
        {"bytes that are not UTF-8 outside a string", "{\"a\xFF\":\"\xFF\"\xFF}",
         "malformed LSP payload `{\"a\xEF\xBF\xBD\":\"\xEF\xBF\xBD\"\xEF\xBF\xBD}`: "},
        {"payload text kept on one line", "{\n\"a\":\x01\xff",
         "malformed LSP payload `{\\n\"a\":\\u0001\xEF\xBF\xBD`: "},
    };
    // Each failure is checked only by its prefix, because text follows the quoted payload. For the
    // id nested 100,000 deep, the prefix shows the start of the quote while the size check below
    // shows it was cut.
    for (const Case& c : cases) {
        auto decoded = decode_message(c.payload);
        ASSERT_FALSE(decoded) << c.what;
        EXPECT_TRUE(decoded.error().starts_with(c.error)) << c.what << ": " << decoded.error();
        // Under 1000 characters even for the 200,000-bracket payload, so the quote must be
        // truncated rather than rendered in full.
        EXPECT_LT(decoded.error().size(), 1000u) << c.what;
        // The payload with a raw newline must come back escaped as \n, keeping the whole error on
        // one line.
        EXPECT_EQ(decoded.error().find('\n'), std::string::npos) << c.what;
    }
}

// A response with no id, an object as its id, or an error whose code and message have the wrong
// types is still handed on as a Response rather than refused.
TEST(DecodeMessage, ResponsesOfAnyShapeAreHandedOnNotRefused) {
    for (const char* payload : {R"({"id":5,"error":{"code":1e20,"message":7}})", R"({"result":1})",
                                R"({"id":{"odd":true},"result":null})"}) {
        auto decoded = decode_message(payload);
        ASSERT_TRUE(decoded) << payload << ": " << decoded.error();
        EXPECT_TRUE(std::holds_alternative<Response>(*decoded)) << payload;
    }
}

} // namespace
} // namespace corvex::wire
