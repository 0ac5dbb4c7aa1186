#include "responses.h"

#include <utility>

namespace corvex::server {

Status send_response(Sender<Message>& sender, RequestId id, nlohmann::json result) {
    return sender.send(Response{std::move(id), std::move(result), std::nullopt});
}

Status send_error_response(Sender<Message>& sender, RequestId id, std::int32_t code,
                           std::string message) {
    return sender.send(Response{std::move(id), nullptr, ResponseError{code, std::move(message)}});
}

} // namespace corvex::server
