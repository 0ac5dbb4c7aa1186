// The only way out for the server's messages: the JSON-RPC error codes, the
// two ways to answer a request, and the publication of diagnostics. Every
// message the server writes goes through one of these; features never include
// this, they only compute.
#pragma once

#include "corvex/expected.h"
#include "transport.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace corvex::server {

// JSON-RPC error codes the server answers with.
inline constexpr std::int32_t SERVER_NOT_INITIALIZED = -32002;
inline constexpr std::int32_t METHOD_NOT_FOUND = -32601;
inline constexpr std::int32_t INVALID_PARAMS = -32602;
inline constexpr std::int32_t INTERNAL_ERROR = -32603;

// Sends a success response carrying `result`.
Status send_response(wire::Sender<wire::Message>& sender, wire::RequestId id,
                     nlohmann::json result);

// Sends an error response with `code` and `message`.
Status send_error_response(wire::Sender<wire::Message>& sender, wire::RequestId id,
                           std::int32_t code, std::string message);

// Sends one `textDocument/publishDiagnostics` whose params are `params_text`,
// compact JSON text.
Status send_publication(wire::Sender<wire::Message>& sender, std::string params_text);

} // namespace corvex::server
