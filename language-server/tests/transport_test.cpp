#include "transport.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace corvex::server {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string frame(const std::string& body) {
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A JSON text of `depth` nested arrays.
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

json request(json id, const char* method, json params = nullptr) {
    json message = {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", method}};
    if (!params.is_null()) {
        message["params"] = std::move(params);
    }
    return message;
}

json notification(const char* method) {
    return {{"jsonrpc", "2.0"}, {"method", method}, {"params", json::object()}};
}

// A transport over two pipes: the test plays the editor, writing `input` and
// reading `output`.
class Piped {
public:
    Piped() {
        if (::pipe2(input_, O_CLOEXEC) != 0 || ::pipe2(output_, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        transport_ = open_transport(input_[0], output_[1]);
    }
    Piped(const Piped&) = delete;
    Piped& operator=(const Piped&) = delete;
    ~Piped() {
        (void)finish();
        for (int fd : {input_[0], output_[0], output_[1]}) {
            ::close(fd);
        }
    }

    void write_raw(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t written = ::write(input_[1], bytes.data(), bytes.size());
            ASSERT_GT(written, 0);
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    void send(const json& message) { write_raw(frame(message.dump())); }
    void close_input() {
        if (input_[1] >= 0) {
            ::close(input_[1]);
            input_[1] = -1;
        }
    }
    void close_output_reader() {
        ::close(output_[0]);
        output_[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }

    // The next delivered message; fails the test on a closed channel or after
    // five seconds.
    Message receive() {
        auto message = connection().receiver.recv_timeout(5000ms);
        if (!message) {
            ADD_FAILURE() << (message.error() == RecvError::Closed ? "closed" : "timed out");
            return Notification{"<none>", nullptr};
        }
        return std::move(*message);
    }

    // The next frame that the writer thread wrote, parsed.
    json read_output() {
        while (true) {
            const auto header_end = buffer_.find("\r\n\r\n");
            if (header_end != std::string::npos) {
                const std::size_t length =
                    std::stoul(buffer_.substr(std::strlen("Content-Length: ")));
                if (buffer_.size() >= header_end + 4 + length) {
                    json value = json::parse(buffer_.substr(header_end + 4, length));
                    buffer_.erase(0, header_end + 4 + length);
                    return value;
                }
            }
            pollfd ready{output_[0], POLLIN, 0};
            char chunk[4096];
            ssize_t got = 0;
            if (::poll(&ready, 1, 5000) != 1 ||
                (got = ::read(output_[0], chunk, sizeof chunk)) <= 0) {
                ADD_FAILURE() << "no output";
                return nullptr;
            }
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Closes the input, releases the channels and joins the threads.
    corvex::expected<void, std::string> finish() {
        if (joined_) {
            return {};
        }
        joined_ = true;
        close_input();
        transport_.connection = Connection{};
        return transport_.io_threads.join();
    }

    Connection& connection() { return transport_.connection; }

private:
    int input_[2] = {-1, -1};
    int output_[2] = {-1, -1};
    Transport transport_;
    std::string buffer_;
    bool joined_ = false;
};

TEST(Channel, SendWaitsForTheReceiverAndClosesWithTheLastSender) {
    auto [sender, receiver] = make_channel<int>();
    std::atomic<bool> returned = false;
    Sender<int> copy = sender;
    std::thread producer([&, &sender = sender] {
        EXPECT_TRUE(sender.send(1));
        returned = true;
        sender.reset();
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned); // nobody has taken the value yet
    EXPECT_EQ(receiver.recv(), 1);
    producer.join();
    EXPECT_TRUE(returned);

    EXPECT_EQ(receiver.recv_timeout(10ms).error(), RecvError::Timeout); // the copy still sends
    copy.reset();
    EXPECT_EQ(receiver.recv(), std::nullopt);
    EXPECT_EQ(receiver.recv_timeout(10ms).error(), RecvError::Closed);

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
    const std::string split = "Content-Type: application/vscode-jsonrpc; charset=utf-8\r\n" +
                              frame(R"({"jsonrpc":"2.0","id":-7,"result":null})");
    std::thread slow([&] {
        for (char c : split) {
            editor.write_raw(std::string_view(&c, 1));
        }
    });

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

    editor.close_input();
    EXPECT_FALSE(connection.receiver.recv().has_value());
    EXPECT_TRUE(editor.finish());
}

TEST(Transport, ReadFailuresCloseTheChannelAndAreJoinedAsText) {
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
        {"payload not JSON", frame("{oops"), "malformed LSP payload `{oops`: "},
        {"payload not a message", frame("[1]"), "malformed LSP payload `[1]`: "},
        {"fractional id", frame(R"({"id":1.5,"method":"m"})"),
         R"(malformed LSP payload `{"id":1.5,"method":"m"}`: invalid id)"},
        {"id nested 100,000 deep", frame(R"({"id":)" + nested_arrays(100000) + R"(,"method":"m"})"),
         "malformed LSP payload `{\"id\":[[[["},
        {"header line without end", std::string(100000, 'x'), "malformed header: xxx"},
        {"bytes that are not UTF-8 outside a string", frame("{\"a\xFF\":\"\xFF\"\xFF}"),
         "malformed LSP payload `{\"a\xEF\xBF\xBD\":\"\xEF\xBF\xBD\"\xEF\xBF\xBD}`: "},
        {"payload text kept on one line", frame("{\n\"a\":\x01\xff"),
         "malformed LSP payload `{\\n\"a\":\\u0001\xEF\xBF\xBD`: "},
    };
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

TEST(Transport, ResponsesOfAnyShapeAreHandedOnNotRefused) {
    Piped editor;
    editor.write_raw(frame(R"({"id":5,"error":{"code":1e20,"message":7}})"));
    editor.write_raw(frame(R"({"result":1})"));
    editor.write_raw(frame(R"({"id":{"odd":true},"result":null})"));
    editor.send(notification("n"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::holds_alternative<Response>(editor.receive())) << i;
    }
    EXPECT_TRUE(std::holds_alternative<Notification>(editor.receive()));
    editor.close_input();
    EXPECT_FALSE(editor.connection().receiver.recv().has_value());
    EXPECT_TRUE(editor.finish());
}

TEST(Transport, EndOfInputBetweenMessagesIsNoFailure) {
    Piped editor;
    editor.send(notification("n"));
    editor.close_input();
    editor.receive();
    EXPECT_FALSE(editor.connection().receiver.recv().has_value());
    EXPECT_TRUE(editor.finish());
}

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

TEST(Initialize, AnswersEarlyRequestsDropsNotificationsAndGivesTheParams) {
    Piped editor;
    // A request nested 100,000 deep before initialize: its -32002 answer
    // renders it, bounded.
    editor.write_raw(
        frame(R"({"jsonrpc":"2.0","id":"early","method":"textDocument/hover","params":)" +
              nested_arrays(100000) + "}"));
    editor.send(notification("textDocument/didOpen"));
    editor.send(request(1, "initialize", {{"rootUri", "file:///w"}}));
    editor.send(notification("initialized"));

    auto params = initialize(editor.connection(), {{"capabilities", json::object()}});
    ASSERT_TRUE(params) << params.error();
    EXPECT_EQ(*params, json({{"rootUri", "file:///w"}}));

    const json refusal = editor.read_output();
    EXPECT_EQ(refusal["id"], "early");
    EXPECT_EQ(refusal["error"]["code"], -32002);
    const std::string message = refusal["error"]["message"];
    EXPECT_TRUE(message.starts_with(
        R"(expected initialize request, got {"id":"early","method":"textDocument/hover","params":[[[)"))
        << message;
    EXPECT_LT(message.size(), 1000u);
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
         {notification("exit")},
         R"(expected initialize request, got {"method":"exit")"},
        {"a request instead of initialized",
         {request(1, "initialize"), request(2, "textDocument/hover")},
         R"(expected initialized notification, got: {"id":2,"method":"textDocument/hover")"},
        {"end of input before initialize", {notification("initialized")}, "disconnected channel"},
        {"end of input before initialized", {request(1, "initialize")}, "disconnected channel"},
    };
    for (const Case& c : cases) {
        Piped editor;
        for (const json& message : c.messages) {
            editor.send(message);
        }
        editor.close_input();
        auto result = initialize(editor.connection(), json::object());
        ASSERT_FALSE(result) << c.what;
        EXPECT_TRUE(result.error().starts_with(c.error)) << c.what << ": " << result.error();
    }
}

TEST(Shutdown, OtherRequestsAreHandedBackUntouched) {
    Piped editor;
    auto result = handle_shutdown(editor.connection(),
                                  Request{RequestId("x"), "textDocument/hover", {{"a", 1}}});
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ((*result)->id, RequestId("x"));
    EXPECT_EQ((*result)->method, "textDocument/hover");
    EXPECT_EQ((*result)->params, json({{"a", 1}}));
}

TEST(Shutdown, AnswersNullThenWaitsForExit) {
    struct Case {
        const char* what;
        std::optional<json> next; // none: silence
        bool close_input;
        std::string error; // "" when the run is over normally
    } cases[] = {
        {"exit", notification("exit"), false, ""},
        {"silence", std::nullopt, false, "timed out waiting for exit notification"},
        {"end of input", std::nullopt, true, "channel disconnected waiting for exit notification"},
        {"another request", request(8, "textDocument/hover", {{"p", 1}}), false,
         R"(unexpected message during shutdown: {"id":8,"method":"textDocument/hover","params":{"p":1}})"},
    };
    for (const Case& c : cases) {
        Piped editor;
        if (c.next) {
            editor.send(*c.next);
        }
        if (c.close_input) {
            editor.close_input();
        }
        auto result = handle_shutdown(
            editor.connection(), Request{RequestId(std::int64_t{5}), "shutdown", nullptr}, 200ms);
        EXPECT_EQ(editor.read_output(), json({{"id", 5}, {"jsonrpc", "2.0"}, {"result", nullptr}}))
            << c.what;
        if (c.error.empty()) {
            ASSERT_TRUE(result) << c.what << ": " << result.error();
            EXPECT_FALSE(result->has_value()) << c.what;
        } else {
            ASSERT_FALSE(result) << c.what;
            EXPECT_EQ(result.error(), c.error) << c.what;
        }
    }
}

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
    auto handed_back = handle_shutdown(editor.connection(), std::move(std::get<Request>(message)));
    ASSERT_TRUE(handed_back && handed_back->has_value());
}

TEST(DumpJson, IsCompactAndBounded) {
    const json value = json::parse(R"({"b":[1,2.5,null,true,-4],"a":"x\"\n\u00e9\u0001\t\\/"})");
    EXPECT_EQ(dump_json(value), R"({"a":"x\"\né\u0001\t\\/","b":[1,2.5,null,true,-4]})");
    EXPECT_EQ(dump_json(value), value.dump());
    const std::string bounded = dump_json(json(std::string(5000, 'y')), 100);
    EXPECT_LT(bounded.size(), 110u);
    EXPECT_TRUE(bounded.ends_with("…"));
    EXPECT_EQ(dump_json(json(std::string("bad \xFF byte"))), "\"bad \xEF\xBF\xBD byte\"");
}

} // namespace
} // namespace corvex::server
