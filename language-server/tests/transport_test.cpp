/*
 * Tests the wire layer: typed channels, and the transport that turns framed bytes from an editor
 * into Request, Notification and Response messages and writes outgoing messages back as frames.
 * Each transport test drives a Piped fixture. It writes raw bytes into the fixture's input,
 * receives decoded messages from connection().receiver, sends through connection().sender and
 * reads the output back as JSON. The reader and the writer run on their own threads, and finish()
 * joins them and returns any failure as text. So the tests let both threads end first, through end
 * of input, an exit notification or a failed write.
 */
#include "transport.h"

#include "piped_transport.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace corvex::wire {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Send is a handoff: it blocks until the receiver takes the value, which the sleep and the
// returned flag observe. The channel stays open while any Sender copy lives, so after the producer
// resets its own sender a timed receive still times out. Only resetting the copy closes the
// channel, and then recv gives nullopt and recv_timeout reports Closed.
TEST(Channel, SendWaitsForTheReceiverAndClosesWithTheLastSender) {
    auto [sender, receiver] = make_channel<int>();
    std::atomic<bool> returned = false;
    Sender<int> copy = sender;
    std::thread producer([&, &sender = sender] {
        EXPECT_TRUE(sender.send(1));
        returned = true;
        sender.reset();
    });
    // 50 ms leaves the producer time to block in send; had send returned without a receiver,
    // returned would already be true here.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned); // nobody has taken the value yet
    EXPECT_EQ(receiver.recv(), 1);
    producer.join();
    EXPECT_TRUE(returned);

    EXPECT_EQ(receiver.recv_timeout(10ms).error(), RecvError::Timeout); // the copy still sends
    copy.reset();
    EXPECT_EQ(receiver.recv(), std::nullopt);
    EXPECT_EQ(receiver.recv_timeout(10ms).error(), RecvError::Closed);

    // With the receiver gone, send fails at once rather than waiting, and reports the
    // disconnection as text.
    auto [lonely, gone] = make_channel<int>();
    gone.reset();
    auto sent = lonely.send(2);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "sending on a disconnected channel");
}

TEST(Transport, FramesMessagesBothWays) {
    Piped editor;
    // Two messages in one write, then one that arrives byte by byte after an
    // extra header; ids are kept as given, absent params are null.
    editor.write_raw(frame(R"({"jsonrpc":"2.0","id":"a-1","method":"m","params":{"k":[1]}})") +
                     frame(R"({"jsonrpc":"2.0","method":"n"})"));
    // The extra Content-Type header must be accepted and skipped; feeding this frame one byte at a
    // time from another thread makes the reader resume a header and a body across many partial
    // reads.
    const std::string split = "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\n" +
                              frame(R"({"jsonrpc":"2.0","id":-7,"result":null})");
    std::thread slow([&] {
        for (char c : split) {
            editor.write_raw(std::string_view(&c, 1));
        }
    });

    // receive() blocks until the reader has decoded the next message, so the third call waits for
    // the byte-by-byte writer to complete its frame.
    Message first = editor.receive();
    ASSERT_TRUE(std::holds_alternative<Request>(first));
    EXPECT_EQ(std::get<Request>(first).id, RequestId(std::string("a-1")));
    EXPECT_EQ(std::get<Request>(first).params, json({{"k", {1}}}));
    Message second = editor.receive();
    ASSERT_TRUE(std::holds_alternative<Notification>(second));
    EXPECT_TRUE(std::get<Notification>(second).params.is_null());
    Message third = editor.receive();
    slow.join();
    ASSERT_TRUE(std::holds_alternative<Response>(third));
    EXPECT_EQ(std::get<Response>(third).id, RequestId(std::int64_t{-7}));

    Connection& connection = editor.connection();
    // A Response with a result and no error is written with result only, and non-ASCII keys and
    // values come back unchanged; the next Response, with an error, is written with error and no
    // result.
    ASSERT_TRUE(connection.sender.send(Response{RequestId("a-1"), json{{"é", "ü"}}, {}}));
    EXPECT_EQ(editor.read_output(),
              json({{"id", "a-1"}, {"jsonrpc", "2.0"}, {"result", {{"é", "ü"}}}}));
    ASSERT_TRUE(connection.sender.send(
        Response{RequestId(std::int64_t{3}), nullptr, ResponseError{-32601, "method not found"}}));
    EXPECT_EQ(editor.read_output(), json::parse(R"({"error":{"code":-32601,"message":
        "method not found"},"id":3,"jsonrpc":"2.0"})"));
    ASSERT_TRUE(
        connection.sender.send(Notification{"textDocument/publishDiagnostics", {{"a", 1}}}));
    EXPECT_EQ(editor.read_output(), json::parse(R"({"jsonrpc":"2.0",
        "method":"textDocument/publishDiagnostics","params":{"a":1}})"));

    // Closing input between messages ends the reader without a failure: the receiver then yields
    // nullopt and finish() succeeds.
    editor.close_input();
    EXPECT_FALSE(connection.receiver.recv().has_value());
    EXPECT_TRUE(editor.finish());
}

TEST(Transport, ReadFailuresCloseTheChannelAndAreJoinedAsText) {
    // The two length cases mark the limit: 1073741824 (1 GiB) is accepted as a length and fails
    // only when input ends inside the body, while 1099511627776 is refused as a malformed header.
    struct Case {
        const char* what;
        std::string input;
        std::string error; // the reader's failure starts with this
    } cases[] = {
        {"header without colon", "Bogus header\r\n\r\n", "malformed header: Bogus header"},
        {"length not a number", "Content-Length: 12a\r\n\r\n",
         "malformed header: Content-Length: 12a"},
        {"length above 1 GiB", "Content-Length: 1099511627776\r\n\r\n",
         "malformed header: Content-Length: 1099511627776"},
        {"no length", "Content-Type: text/json\r\n\r\n{}", "no Content-Length"},
        {"a gigabyte announced, then end of input",
         "Content-Length: 1073741824\r\n\r\n{\"a\":", "unexpected end of input in a message body"},
        {"end of input inside a header", "Content-Len", "unexpected end of input in a header"},
        // The envelope's failure texts, passed on as they are.
        {"payload not JSON", frame("{oops"), "malformed LSP payload `{oops`: "},
        {"header line without end", std::string(100000, 'x'), "malformed header: xxx"},
    };
    // Each input must end the reader, close the channel and make finish() return one line under
    // 1000 characters that starts with the expected text, even for the 100000-byte header line.
    // The write runs on another thread because recv blocks until the reader closes the channel,
    // and closing input ends the cases that wait for more bytes.
    for (const Case& c : cases) {
        Piped editor;
        std::thread writer([&] {
            editor.write_raw(c.input);
            editor.close_input();
        });
        EXPECT_FALSE(editor.connection().receiver.recv().has_value()) << c.what;
        writer.join();
        auto joined = editor.finish();
        ASSERT_FALSE(joined) << c.what;
        EXPECT_TRUE(joined.error().starts_with(c.error)) << c.what << ": " << joined.error();
        EXPECT_LT(joined.error().size(), 1000u) << c.what;
        EXPECT_EQ(joined.error().find('\n'), std::string::npos) << c.what;
    }
}

// A full message followed by end of input: the notification is still delivered, then the channel
// closes and finish() reports success.
TEST(Transport, EndOfInputBetweenMessagesIsNoFailure) {
    Piped editor;
    editor.send(notification("n"));
    editor.close_input();
    editor.receive();
    EXPECT_FALSE(editor.connection().receiver.recv().has_value());
    EXPECT_TRUE(editor.finish());
}

// After an exit notification the reader stops, so the trailing text is never parsed and finish()
// succeeds instead of reporting a malformed header.
TEST(Transport, ReadingStopsRightAfterExit) {
    Piped editor;
    editor.send(notification("exit"));
    editor.write_raw("never read, so never a malformed header");
    Message exit = editor.receive();
    ASSERT_TRUE(std::holds_alternative<Notification>(exit));
    EXPECT_EQ(std::get<Notification>(exit).method, "exit");
    EXPECT_FALSE(editor.connection().receiver.recv().has_value());
    EXPECT_TRUE(editor.finish());
}

// With the read end of the output closed, the writer still takes the first message, and its write
// then fails with EPIPE. The writer stops and drops its receiver, so the second send fails as
// disconnected, and finish() returns strerror(EPIPE) as it is.
TEST(Transport, WriteFailureStopsTheWriterAndIsJoinedAsText) {
    Piped editor;
    editor.close_output_reader();
    Connection& connection = editor.connection();
    ASSERT_TRUE(connection.sender.send(Notification{"n", nullptr})); // taken, then fails
    auto again = connection.sender.send(Notification{"n", nullptr});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "sending on a disconnected channel");
    auto joined = editor.finish();
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error(), std::strerror(EPIPE));
}

// Assigning over threads that still run leaves them behind only once the
// writer has written whole what it took: a message that takes the writer a
// while to encode, then the assignment at once, then the output as it stands.
TEST(Transport, AssigningOverRunningThreadsWaitsForTheWriter) {
    // The pipe capacity is raised to 1 MiB so that the whole frame, under 1 MiB, fits without
    // anyone draining it. Assigning a fresh IoThreads must wait until the writer has written the
    // whole frame, so output_now matches it byte for byte.
    constexpr int CAPACITY = 1 << 20;
    Piped editor;
    editor.set_output_capacity(CAPACITY);
    const json params = {{"text", std::string(CAPACITY - 1000, 'x')}};
    ASSERT_TRUE(editor.connection().sender.send(Notification{"big", params}));
    editor.io_threads() = IoThreads{};
    const std::string output = editor.output_now();
    const std::string whole =
        frame(json{{"jsonrpc", "2.0"}, {"method", "big"}, {"params", params}}.dump());
    EXPECT_EQ(output.size(), whole.size());
    EXPECT_TRUE(output == whole);

    // The threads left behind end once their ends of the channels are gone:
    // the reader before the pipes close.
    editor.close_input();
    EXPECT_FALSE(editor.connection().receiver.recv().has_value());
}

// A nesting of 100000 arrays must be parsed and kept whole. The walk counts array levels until it
// reaches the empty innermost one, and render_message must summarise the message in under 1000
// characters.
TEST(Transport, DeepParamsPassThroughWhole) {
    Piped editor;
    constexpr std::size_t DEPTH = 100000;
    editor.write_raw(
        frame(R"({"jsonrpc":"2.0","id":3,"method":"m","params":)" + nested_arrays(DEPTH) + "}"));
    Message message = editor.receive();
    ASSERT_TRUE(std::holds_alternative<Request>(message));
    std::size_t depth = 0;
    const json* level = &std::get<Request>(message).params;
    while (level->is_array() && depth <= DEPTH) {
        ++depth;
        if (level->empty()) {
            break;
        }
        level = &(*level)[0];
    }
    EXPECT_EQ(depth, DEPTH);
    EXPECT_LT(render_message(message).size(), 1000u);
}

} // namespace
} // namespace corvex::wire
