/*
 * Wraps each outgoing answer or publication in its wire message and hands it to the sender,
 * returning the sender's status. An error response carries a null result; a publication passes its
 * params as ready text, with null JSON params.
 */
#include "responses.h"

#include <utility>

namespace corvex::server {

Status send_response(wire::Sender<wire::Message>& sender, wire::RequestId id,
                     nlohmann::json result) {
    return sender.send(wire::Response{std::move(id), std::move(result), std::nullopt});
}

Status send_error_response(wire::Sender<wire::Message>& sender, wire::RequestId id,
                           std::int32_t code, std::string message) {
    return sender.send(
        wire::Response{std::move(id), nullptr, wire::ResponseError{code, std::move(message)}});
}

Status send_publication(wire::Sender<wire::Message>& sender, std::string params_text) {
    return sender.send(
        wire::Notification{"textDocument/publishDiagnostics", nullptr, std::move(params_text)});
}

} // namespace corvex::server
