// JSON-RPC messages: the records that travel between the transport and the
// server, their envelope ("jsonrpc": "2.0", id, method, params, result, error)
// both ways, and a bounded rendering for failure texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "corvex/expected.h"

namespace corvex::wire {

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

// The message in one payload's bytes, or a one-line failure text that quotes
// the payload, bounded. Any nesting depth is read.
corvex::expected<Message, std::string> decode_message(const std::string& payload);

// The compact JSON text of a message, in pieces to be written one after
// another: a notification's `params_text` is moved, not copied, between the
// envelope's head and its closing brace.
struct EncodedMessage {
    std::string head;
    std::string params_text;
    std::string tail;

    std::size_t size() const { return head.size() + params_text.size() + tail.size(); }
};
EncodedMessage encode_message(Message message);

// A short, bounded one-line rendering of a message for failure texts; safe on
// values of any depth or size.
std::string render_message(const Message& message);

} // namespace corvex::wire
