// The envelope's reading from an already parsed value, which `decode_message`
// uses and the fuzz target drives directly.
#pragma once

#include "jsonrpc.h"

#include <string>

#include <nlohmann/json.hpp>

#include "corvex/expected.h"

namespace corvex::wire {

// The message that a parsed JSON-RPC payload holds, or why it holds none.
corvex::expected<Message, std::string> message_from_json(nlohmann::json value);

} // namespace corvex::wire
