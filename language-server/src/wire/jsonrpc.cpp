/*
 * Turns payload bytes into JSON-RPC messages and messages back into compact text. `decode_message`
 * parses the payload (fast reader first, then a repaired nlohmann parse) and hands the value to
 * `message_from_json`, which sorts it by its members into a Request, Notification or Response.
 * Either failure is prefixed with a bounded excerpt of the payload. `encode_message` builds the
 * envelope as a JSON value, except for a notification carrying `params_text`, whose text is placed
 * between a hand-written head and tail. `render_message` writes a one-line rendering in which each
 * field passes through the excerpt limit.
 */
#include "jsonrpc.h"
#include "jsonrpc_internal.h"

#include "json_reader.h"
#include "json_text.h"

#include <limits>
#include <utility>

namespace corvex::wire {

namespace {

using nlohmann::json;

// The fast reader takes the common shapes; nlohmann reads the rest, with bad
// text inside strings replaced as the fast reader replaces it, and words the
// errors.
corvex::expected<json, std::string> parse_payload(const std::string& payload) {
    // When the fast reader gives a value it is used as is; otherwise the text is parsed again, so
    // a failure is always worded by `parse_json`.
    if (auto fast = corvex::json::read_json(payload)) {
        return std::move(*fast);
    }
    // When the repair gives no text, the payload is parsed as it stands.
    const std::optional<std::string> repaired = corvex::json::repair_json_strings(payload);
    return corvex::json::parse_json(repaired ? *repaired : payload);
}

// The JSON value keeps the variant's alternative: an int64 id becomes a JSON number and a string
// id a JSON string, so a response echoes the id in the form it came in.
json id_to_json(const RequestId& id) {
    return std::visit([](const auto& value) { return json(value); }, id);
}

// nlohmann holds a non-negative integer as unsigned, and `is_number_integer` is true for those
// too, so this test comes first: 9223372036854775807 is kept, while 9223372036854775808 is refused
// as out of range. Negative integers reach the second test; floats, booleans, null, arrays and
// objects reach the final error.
corvex::expected<RequestId, std::string> id_from_json(const json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return corvex::unexpected(std::string("id out of range"));
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_string()) {
        return RequestId(value.get<std::string>());
    }
    return corvex::unexpected(std::string("invalid id: expected an integer or a string"));
}

// Moves a member out of an object; null when absent.
json take_member(json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) {
        return nullptr;
    }
    // Moving avoids copying a possibly large params or result tree.
    return std::move(*it);
}

void append_field(std::string& out, std::string_view name, const json& value, bool first) {
    if (!first) {
        out += ',';
    }
    out += '"';
    out += name;
    out += "\":";
    // Every value is dumped under EXCERPT_LIMIT, so a huge params or result adds only a bounded
    // amount to the rendering.
    out += corvex::json::dump_json(value, corvex::json::EXCERPT_LIMIT);
}

void append_id(std::string& out, const RequestId& id) {
    append_field(out, "id", id_to_json(id), true);
}

// The JSON-RPC form of a message (the envelope with "jsonrpc": "2.0"); for a
// message without `params_text`, which `encode_message` writes itself.
json message_to_json(Message message) {
    json out = json::object();
    out["jsonrpc"] = "2.0";
    if (auto* request = std::get_if<Request>(&message)) {
        out["id"] = id_to_json(request->id);
        out["method"] = std::move(request->method);
        if (!request->params.is_null()) {
            out["params"] = std::move(request->params);
        }
    } else if (auto* notification = std::get_if<Notification>(&message)) {
        out["method"] = std::move(notification->method);
        if (!notification->params.is_null()) {
            out["params"] = std::move(notification->params);
        }
    } else {
        auto& response = std::get<Response>(message);
        // A response without an id is written with "id": null rather than without the member.
        out["id"] = response.id ? id_to_json(*response.id) : json(nullptr);
        // An error response gets no result member, whatever `result` holds.
        if (response.error) {
            out["error"] = json{{"code", response.error->code},
                                {"message", std::move(response.error->message)}};
        } else {
            out["result"] = std::move(response.result);
        }
    }
    return out;
}

} // namespace

// Both failures carry the same prefix; only the reason after the colon tells a parse failure from
// a shape failure.
corvex::expected<Message, std::string> decode_message(const std::string& payload) {
    auto value = parse_payload(payload);
    if (!value) {
        return corvex::unexpected("malformed LSP payload `" + corvex::json::excerpt(payload) +
                                  "`: " + value.error());
    }
    auto message = message_from_json(std::move(*value));
    if (!message) {
        return corvex::unexpected("malformed LSP payload `" + corvex::json::excerpt(payload) +
                                  "`: " + message.error());
    }
    return message;
}

EncodedMessage encode_message(Message message) {
    auto* notification = std::get_if<Notification>(&message);
    // Every other message goes through the full JSON value and comes back as a single head piece.
    if (notification == nullptr || notification->params_text.empty()) {
        return EncodedMessage{corvex::json::dump_json(message_to_json(std::move(message))), {}, {}};
    }
    // For method "m" the pieces are {"jsonrpc":"2.0","method":"m","params": then the moved text,
    // then "}".
    std::string head = R"({"jsonrpc":"2.0","method":)";
    corvex::json::append_json_string(head, notification->method);
    head += R"(,"params":)";
    return EncodedMessage{std::move(head), std::move(notification->params_text), "}"};
}

corvex::expected<Message, std::string> message_from_json(nlohmann::json value) {
    if (!value.is_object()) {
        return corvex::unexpected(std::string("expected a JSON-RPC message object"));
    }
    if (value.contains("method")) {
        // `operator[]` cannot insert here, since `contains` has just found the member.
        const json& method = value["method"];
        if (!method.is_string()) {
            return corvex::unexpected(std::string("invalid method: expected a string"));
        }
        std::string name = method.get<std::string>();
        // Params are taken before the id check, so both branches share them; absent params give
        // null.
        json params = take_member(value, "params");
        // Any id member, even null, makes a request; id_from_json then refuses a null id.
        if (!value.contains("id")) {
            return Message(Notification{std::move(name), std::move(params)});
        }
        auto id = id_from_json(value["id"]);
        if (!id) {
            return corvex::unexpected(std::move(id).error());
        }
        return Message(Request{std::move(*id), std::move(name), std::move(params)});
    }
    // Anything else is a response. The server drops responses unread, so
    // their shape is taken as it comes: an odd one must not end the run.
    Response response;
    // An id that is null, absent or of a wrong type leaves `response.id` empty instead of failing.
    if (value.contains("id") && !value["id"].is_null()) {
        if (auto id = id_from_json(value["id"])) {
            response.id = std::move(*id);
        }
    }
    if (value.contains("error")) {
        const json& error = value["error"];
        ResponseError read;
        // Members of the wrong type keep their defaults: code 0 and an empty message.
        if (error.is_object() && error.contains("code") && error["code"].is_number_integer()) {
            read.code = error["code"].get<std::int32_t>();
        }
        if (error.is_object() && error.contains("message") && error["message"].is_string()) {
            read.message = error["message"].get<std::string>();
        }
        response.error = std::move(read);
    } else {
        // An absent result gives null.
        response.result = take_member(value, "result");
    }
    return Message(std::move(response));
}

// Fields come out in the order id, method, params (request) or id, then error or result
// (response); params are written even when null.
std::string render_message(const Message& message) {
    std::string out = "{";
    if (const auto* request = std::get_if<Request>(&message)) {
        append_id(out, request->id);
        append_field(out, "method", json(request->method), false);
        append_field(out, "params", request->params, false);
    } else if (const auto* notification = std::get_if<Notification>(&message)) {
        append_field(out, "method", json(notification->method), true);
        if (notification->params_text.empty()) {
            append_field(out, "params", notification->params, false);
        } else {
            out += ",\"params\":";
            // The pre-rendered params are excerpted as text, not parsed.
            out += corvex::json::excerpt(notification->params_text);
        }
    } else {
        const auto& response = std::get<Response>(message);
        if (response.id) {
            append_id(out, *response.id);
        } else {
            append_field(out, "id", nullptr, true);
        }
        if (response.error) {
            out += ",\"error\":{";
            append_field(out, "code", json(response.error->code), true);
            append_field(out, "message", json(response.error->message), false);
            out += '}';
        } else {
            append_field(out, "result", response.result, false);
        }
    }
    out += '}';
    return out;
}

} // namespace corvex::wire
