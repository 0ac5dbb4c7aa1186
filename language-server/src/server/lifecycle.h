// The start and the end of a session over an open transport: the initialize
// handshake with the server's capabilities, and the wait for `exit` after
// `shutdown`.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "corvex/expected.h"
#include "jsonrpc.h"
#include "transport.h"

namespace corvex::server {

// The complete answer to `initialize`: capabilities and server information.
nlohmann::json initialize_result();

// Waits for `initialize`, answers it with `result` and waits for `initialized`;
// gives the initialize params.
corvex::expected<nlohmann::json, std::string> initialize(wire::Connection& connection,
                                                         nlohmann::json result);

// The default wait for `exit` after the `shutdown` answer.
inline constexpr std::chrono::milliseconds SHUTDOWN_TIMEOUT{30000};

// Answers the `shutdown` request `id` with null and waits for `exit`: success
// when `exit` came next, else why the session ended otherwise.
Status shut_down(wire::Connection& connection, wire::RequestId id,
                 std::chrono::milliseconds timeout = SHUTDOWN_TIMEOUT);

} // namespace corvex::server
