// Signature help: the signature of the built-in helper under the cursor.
#pragma once

#include "protocol.h"

#include <optional>
#include <string_view>

namespace corvex::features {

// The signature of the built-in helper whose name is under the cursor.
std::optional<lsp::SignatureHelp> signature_help(std::string_view text, lsp::Position position);

} // namespace corvex::features
