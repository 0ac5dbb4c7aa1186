// The LSP base-protocol transport: Content-Length framing of JSON-RPC messages
// over two file descriptors, read and written by threads of its own and handed
// to the main thread through rendezvous channels.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "channel.h"
#include "corvex/expected.h"

namespace corvex::server {

// A JSON-RPC id: an integer or a string, echoed exactly as received.
using RequestId = std::variant<std::int64_t, std::string>;

// A request: answered with exactly one response carrying the same id.
struct Request {
    RequestId id;
    std::string method;
    nlohmann::json params; // null when the message has no params
};

// A notification: no id, no answer.
struct Notification {
    std::string method;
    nlohmann::json params; // null when the message has no params
    // Outgoing only: when not empty, the params as compact JSON text (object
    // keys in ascending order), written verbatim in place of `params`. Large
    // notifications use it to skip building a JSON value.
    std::string params_text = {};
};

// The error member of a response.
struct ResponseError {
    std::int32_t code = 0;
    std::string message;
};

// A response: a result, or an error when `error` is set. The id is absent only
// in an incoming error response whose id was null.
struct Response {
    std::optional<RequestId> id;
    nlohmann::json result;
    std::optional<ResponseError> error;
};

// One JSON-RPC message, either way.
using Message = std::variant<Request, Notification, Response>;

// The main thread's ends of the transport's two channels.
struct Connection {
    Sender<Message> sender;     // to the writer thread
    Receiver<Message> receiver; // from the reader thread
};

// The transport's reader and writer threads.
class IoThreads {
public:
    IoThreads();
    IoThreads(IoThreads&&) noexcept;
    IoThreads& operator=(IoThreads&&) noexcept;
    ~IoThreads(); // detaches threads that were never joined
    // Waits for both threads; the reader's failure, else the writer's, else success.
    corvex::expected<void, std::string> join();

    struct State;

private:
    friend struct TransportAccess;
    std::unique_ptr<State> state_;
};

// An open transport: the main thread's channel ends and the thread handle.
struct Transport {
    Connection connection;
    IoThreads io_threads;
};

// Starts reading `input_fd` and writing `output_fd`; both stay owned by the
// caller and must stay open until the threads are joined or the process ends.
Transport open_transport(int input_fd, int output_fd);

// Waits for `initialize`, answers it with `result` and waits for `initialized`;
// gives the initialize params.
corvex::expected<nlohmann::json, std::string> initialize(Connection& connection,
                                                         nlohmann::json result);

// The default wait for `exit` after the `shutdown` answer.
inline constexpr std::chrono::milliseconds SHUTDOWN_TIMEOUT{30000};

// Hands back a request that is not `shutdown`. A `shutdown` is answered with
// null and followed by the wait for `exit`: then the result holds no request.
corvex::expected<std::optional<Request>, std::string>
handle_shutdown(Connection& connection, Request request,
                std::chrono::milliseconds timeout = SHUTDOWN_TIMEOUT);

// A short, bounded one-line rendering of a message for failure texts; safe on
// values of any depth or size.
std::string render_message(const Message& message);

// Writes `value` as compact JSON without recursion, stopping after about
// `limit` bytes with "…". Invalid UTF-8 in strings is replaced.
std::string dump_json(const nlohmann::json& value, std::size_t limit = std::string::npos);

// The JSON-RPC form of a message (the envelope with "jsonrpc": "2.0"); a
// notification's `params_text` is parsed back into its params.
nlohmann::json message_to_json(Message message);

// The message that a parsed JSON-RPC payload holds, or why it holds none.
corvex::expected<Message, std::string> message_from_json(nlohmann::json value);

// Writes every byte of `bytes` to `fd`, again after interruptions; false with
// `error` set to the errno of a failed write.
bool write_all(int fd, std::string_view bytes, int& error);

} // namespace corvex::server
