/*
 * Drives the LSP handshake and shutdown through wire::Piped, which plays the editor. Messages are
 * queued before initialize or shut_down runs, then the tests read back what the server wrote and
 * check the returned value or error. initialize must refuse requests that arrive before the
 * initialize request with error -32002, which LSP uses for a server that is not yet initialized.
 * It must ignore notifications, answer initialize with the given result, and then require the
 * initialized notification. shut_down answers the shutdown request with a null result and then
 * waits, within a timeout, for exit.
 */
#include "lifecycle.h"

#include "piped_transport.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvex::server {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(Initialize, AnswersEarlyRequestsDropsNotificationsAndGivesTheParams) {
    wire::Piped editor;
    // A request nested 100,000 deep before initialize: its -32002 answer
    // renders it, bounded.
    editor.write_raw(
        wire::frame(R"({"jsonrpc":"2.0","id":"early","method":"textDocument/hover","params":)" +
                    wire::nested_arrays(100000) + "}"));
    // This notification before initialize gets no reply. Only two outputs follow: the refusal,
    // then the initialize response.
    editor.send(wire::notification("textDocument/didOpen"));
    editor.send(wire::request(1, "initialize", {{"rootUri", "file:///w"}}));
    editor.send(wire::notification("initialized"));

    // The second argument becomes the result of the initialize response. The returned value is the
    // params of the editor's initialize request.
    auto params = initialize(editor.connection(), {{"capabilities", json::object()}});
    ASSERT_TRUE(params) << params.error();
    EXPECT_EQ(*params, json({{"rootUri", "file:///w"}}));

    // Output comes in order, so the refusal of the early request is read before the initialize
    // response.
    const json refusal = editor.read_output();
    EXPECT_EQ(refusal["id"], "early");
    EXPECT_EQ(refusal["error"]["code"], -32002);
    const std::string message = refusal["error"]["message"];
    EXPECT_TRUE(message.starts_with(
        R"(expected initialize request, got {"id":"early","method":"textDocument/hover","params":[[[)"))
        << message;
    EXPECT_LT(message.size(), 1000u);
    // A refusal carries an error and never a result.
    EXPECT_FALSE(refusal.contains("result"));
    EXPECT_EQ(
        editor.read_output(),
        json({{"id", 1}, {"jsonrpc", "2.0"}, {"result", {{"capabilities", json::object()}}}}));
}

TEST(Initialize, HandshakeFailures) {
    struct Case {
        const char* what;
        std::vector<json> messages;
        std::string error; // the failure starts with this
    } cases[] = {
        {"a response first",
         {json{{"jsonrpc", "2.0"}, {"id", 4}, {"result", 1}}},
         R"(expected initialize request, got {"id":4,"result":1})"},
        {"exit first",
         {wire::notification("exit")},
         R"(expected initialize request, got {"method":"exit")"},
        {"a request instead of initialized",
         {wire::request(1, "initialize"), wire::request(2, "textDocument/hover")},
         R"(expected initialized notification, got: {"id":2,"method":"textDocument/hover")"},
        {"end of input before initialize",
         {wire::notification("initialized")},
         "disconnected channel"},
        {"end of input before initialized",
         {wire::request(1, "initialize")},
         "disconnected channel"},
    };
    for (const Case& c : cases) {
        wire::Piped editor;
        for (const json& message : c.messages) {
            editor.send(message);
        }
        // Closing input makes the server's reads end, so cases that run out of messages fail as a
        // disconnected channel instead of blocking.
        editor.close_input();
        auto result = initialize(editor.connection(), json::object());
        ASSERT_FALSE(result) << c.what;
        EXPECT_TRUE(result.error().starts_with(c.error)) << c.what << ": " << result.error();
    }
}

TEST(Shutdown, AnswersNullThenWaitsForExit) {
    struct Case {
        const char* what;
        std::optional<json> next; // none: silence
        bool close_input;
        std::string error; // "" when the run is over normally
    } cases[] = {
        {"exit", wire::notification("exit"), false, ""},
        {"silence", std::nullopt, false, "timed out waiting for exit notification"},
        {"end of input", std::nullopt, true, "channel disconnected waiting for exit notification"},
        {"another request", wire::request(8, "textDocument/hover", {{"p", 1}}), false,
         R"(unexpected message during shutdown: {"id":8,"method":"textDocument/hover","params":{"p":1}})"},
    };
    for (const Case& c : cases) {
        wire::Piped editor;
        if (c.next) {
            editor.send(*c.next);
        }
        if (c.close_input) {
            editor.close_input();
        }
        // Id 5 stands for the shutdown request already received. The 200ms limit is what ends the
        // silence case with a timeout.
        auto result = shut_down(editor.connection(), wire::RequestId(std::int64_t{5}), 200ms);
        // The null result is written in every case before the wait for exit, so it is checked
        // whatever arrives next.
        EXPECT_EQ(editor.read_output(), json({{"id", 5}, {"jsonrpc", "2.0"}, {"result", nullptr}}))
            << c.what;
        if (c.error.empty()) {
            ASSERT_TRUE(result) << c.what << ": " << result.error();
        } else {
            ASSERT_FALSE(result) << c.what;
            EXPECT_EQ(result.error(), c.error) << c.what;
        }
    }
}

} // namespace
} // namespace corvex::server
