// The start and the end of a session over an open transport: the initialize
// handshake and the wait for `exit` after `shutdown`.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "corvex/expected.h"
#include "jsonrpc.h"
#include "transport.h"

namespace corvex::server {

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

} // namespace corvex::server
