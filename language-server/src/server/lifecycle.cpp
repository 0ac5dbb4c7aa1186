/*
 * Runs the editor's opening handshake and its closing shutdown over one connection. initialize
 * reads until an initialize request, answers it with the given result, then demands an initialized
 * notification and returns the client's params. shut_down answers a shutdown request with null and
 * waits a bounded time for exit. Both read from the same receiver and write to the same sender, so
 * any message they take is not seen elsewhere.
 */
#include "lifecycle.h"

#include "responses.h"
#include "server.h"

#include <optional>
#include <utility>
#include <variant>

namespace corvex::server {

// Advertises full-text sync (kind 1), which fits the store keeping each document's whole text, and
// UTF-16 positions; serverInfo carries the build's name and version.
nlohmann::json initialize_result() {
    nlohmann::json capabilities = {
        {"completionProvider", {{"triggerCharacters", {"{", "@", "/"}}}},
        {"definitionProvider", true},
        {"documentHighlightProvider", true},
        {"documentSymbolProvider", true},
        {"foldingRangeProvider", true},
        {"hoverProvider", true},
        {"positionEncoding", "utf-16"},
        {"selectionRangeProvider", true},
        {"signatureHelpProvider", {{"triggerCharacters", {" ", "("}}}},
        {"textDocumentSync", 1},
    };
    return {
        {"capabilities", std::move(capabilities)},
        {"serverInfo", {{"name", SERVER_NAME}, {"version", SERVER_VERSION}}},
    };
}

corvex::expected<nlohmann::json, std::string> initialize(wire::Connection& connection,
                                                         nlohmann::json result) {
    std::optional<wire::Request> initialize_request;
    // Before initialize, other requests get a SERVER_NOT_INITIALIZED error and the loop goes on,
    // while notifications other than exit are dropped silently.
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
            if (auto sent = send_error_response(connection.sender, std::move(request->id),
                                                SERVER_NOT_INITIALIZED, std::move(text));
                !sent) {
                return corvex::unexpected(std::move(sent.error()));
            }
            continue;
        }
        const auto* notification = std::get_if<wire::Notification>(&*message);
        // A null here means a response arrived, which, like an early exit, ends the handshake with
        // an error.
        if (notification == nullptr || notification->method == "exit") {
            return corvex::unexpected("expected initialize request, got " +
                                      wire::render_message(*message));
        }
    }
    if (auto sent =
            send_response(connection.sender, std::move(initialize_request->id), std::move(result));
        !sent) {
        return corvex::unexpected(std::move(sent.error()));
    }
    // The very next message must be initialized; anything else, even a second request, fails the
    // handshake.
    std::optional<wire::Message> next = connection.receiver.recv();
    if (!next) {
        return corvex::unexpected(std::string("disconnected channel"));
    }
    const auto* notification = std::get_if<wire::Notification>(&*next);
    if (notification == nullptr || notification->method != "initialized") {
        return corvex::unexpected("expected initialized notification, got: " +
                                  wire::render_message(*next));
    }
    // Returns the client's initialize params, not the result that was sent.
    return std::move(initialize_request->params);
}

Status shut_down(wire::Connection& connection, wire::RequestId id,
                 std::chrono::milliseconds timeout) {
    if (auto sent = send_response(connection.sender, std::move(id), nullptr); !sent) {
        return sent;
    }
    // Waits at most timeout for exit, and the error text tells a timeout apart from a closed
    // channel.
    auto next = connection.receiver.recv_timeout(timeout);
    if (!next) {
        return corvex::unexpected(std::string(next.error() == wire::RecvError::Timeout
                                                  ? "timed out waiting for exit notification"
                                                  : "channel disconnected waiting for exit "
                                                    "notification"));
    }
    const auto* notification = std::get_if<wire::Notification>(&*next);
    // Any request or other notification after shutdown is an error rather than being served.
    if (notification == nullptr || notification->method != "exit") {
        return corvex::unexpected("unexpected message during shutdown: " + render_message(*next));
    }
    return {};
}

} // namespace corvex::server
