/*
 * Runs tools::LspClient against real child processes. /bin/cat echoes framed messages back,
 * /bin/sh reports its working directory and environment on standard error and exits with a chosen
 * status, and /bin/sleep outlives a timeout. The tests check framing in both directions and that
 * read_response keeps the messages it skips for read_message. They also check that wait returns
 * status and stderr, or fails for a child still running.
 */
#include "lsp_client.h"

#include <gtest/gtest.h>

namespace corvex::server {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// `cat` echoes every framed message back, which exercises both directions.
TEST(LspClient, FramesThroughAnEchoingChild) {
    auto client = tools::LspClient::spawn("/bin/cat");
    ASSERT_TRUE(client) << client.error();
    ASSERT_TRUE(client->send_notification("n", {{"é", 1}}));
    ASSERT_TRUE(client->send_request(7, "m"));
    ASSERT_TRUE(client->send_json({{"jsonrpc", "2.0"}, {"id", "r"}, {"result", 1}}));
    // A hand-framed two-byte body, `[]`, reads back as an empty array, so read_message hands on
    // any JSON value, not only objects.
    ASSERT_TRUE(client->send_raw("Content-Length: 2\r\n\r\n[]"));

    // The response "r" comes third; the messages before it are kept in order.
    auto response = client->read_response("r", 5000ms);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(*response, json({{"id", "r"}, {"jsonrpc", "2.0"}, {"result", 1}}));
    EXPECT_EQ(client->read_message(5000ms).value(),
              json({{"jsonrpc", "2.0"}, {"method", "n"}, {"params", {{"é", 1}}}}));
    EXPECT_EQ(client->read_message(5000ms).value(),
              json({{"id", 7}, {"jsonrpc", "2.0"}, {"method", "m"}}));
    EXPECT_EQ(client->read_message(5000ms).value(), json::array());
    // Once the kept messages and the pipe are both empty, a short read fails rather than blocking.
    EXPECT_FALSE(client->read_message(50ms)); // nothing more: a timeout

    // cat exits only when its input closes, so without this the wait would time out.
    client->close_stdin();
    auto result = client->wait(5000ms);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, 0);
}

TEST(LspClient, CollectsStatusStandardErrorAndHonoursOptions) {
    util::SpawnOptions options;
    // The script writes its working directory and the probe variable to stderr, then exits 3. The
    // checks below show both options reached the child.
    options.args = {"-c", "printf '%s %s' \"$PWD\" \"$CORVEX_PROBE\" >&2; exit 3"};
    options.working_directory = "/tmp";
    options.environment = {{"CORVEX_PROBE", "probe value"}};
    auto client = tools::LspClient::spawn("/bin/sh", options);
    ASSERT_TRUE(client) << client.error();
    auto result = client->wait(5000ms);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, 3);
    EXPECT_EQ(result->stderr_text, "/tmp probe value");
    EXPECT_FALSE(client->send_request(1, "m")); // the child has gone: EPIPE, no signal
}

TEST(LspClient, WaitKillsAChildThatOutlivesTheTimeout) {
    util::SpawnOptions options;
    options.args = {"30"};
    auto client = tools::LspClient::spawn("/bin/sleep", options);
    ASSERT_TRUE(client) << client.error();
    // The child sleeps for 30 seconds, so a 100ms wait finds it still running and returns an
    // error.
    EXPECT_FALSE(client->wait(100ms));
}

} // namespace
} // namespace corvex::server
