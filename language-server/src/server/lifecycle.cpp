#include "lifecycle.h"

#include "responses.h"

#include <optional>
#include <utility>
#include <variant>

namespace corvex::server {

corvex::expected<nlohmann::json, std::string> initialize(wire::Connection& connection,
                                                         nlohmann::json result) {
    std::optional<wire::Request> initialize_request;
    while (!initialize_request) {
        std::optional<wire::Message> message = connection.receiver.recv();
        if (!message) {
            return corvex::unexpected(std::string("disconnected channel"));
        }
        if (auto* request = std::get_if<wire::Request>(&*message)) {
            if (request->method == "initialize") {
                initialize_request = std::move(*request);
                continue;
            }
            std::string text = "expected initialize request, got " + wire::render_message(*message);
            wire::Response answer{std::move(request->id), nullptr,
                                  wire::ResponseError{SERVER_NOT_INITIALIZED, std::move(text)}};
            if (auto sent = connection.sender.send(std::move(answer)); !sent) {
                return corvex::unexpected(std::move(sent.error()));
            }
            continue;
        }
        const auto* notification = std::get_if<wire::Notification>(&*message);
        if (notification == nullptr || notification->method == "exit") {
            return corvex::unexpected("expected initialize request, got " +
                                      wire::render_message(*message));
        }
    }
    if (auto sent = connection.sender.send(
            wire::Response{std::move(initialize_request->id), std::move(result), std::nullopt});
        !sent) {
        return corvex::unexpected(std::move(sent.error()));
    }
    std::optional<wire::Message> next = connection.receiver.recv();
    if (!next) {
        return corvex::unexpected(std::string("disconnected channel"));
    }
    const auto* notification = std::get_if<wire::Notification>(&*next);
    if (notification == nullptr || notification->method != "initialized") {
        return corvex::unexpected("expected initialized notification, got: " +
                                  wire::render_message(*next));
    }
    return std::move(initialize_request->params);
}

Status shut_down(wire::Connection& connection, wire::RequestId id,
                 std::chrono::milliseconds timeout) {
    if (auto sent = connection.sender.send(wire::Response{std::move(id), nullptr, std::nullopt});
        !sent) {
        return sent;
    }
    auto next = connection.receiver.recv_timeout(timeout);
    if (!next) {
        return corvex::unexpected(std::string(next.error() == wire::RecvError::Timeout
                                                  ? "timed out waiting for exit notification"
                                                  : "channel disconnected waiting for exit "
                                                    "notification"));
    }
    const auto* notification = std::get_if<wire::Notification>(&*next);
    if (notification == nullptr || notification->method != "exit") {
        return corvex::unexpected("unexpected message during shutdown: " + render_message(*next));
    }
    return {};
}

} // namespace corvex::server
