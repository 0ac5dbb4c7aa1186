// Pieces of the protocol records that only the layer's tests and benchmarks
// call from outside: the publication as a record, the oracle that the params
// text is checked against, and one diagnostic's text.
#pragma once

#include "protocol.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvex::lsp {

struct PublishDiagnosticsParams {
    std::string uri;
    std::vector<Diagnostic> diagnostics;
    std::optional<std::int32_t> version;
};

// The JSON value of the params, whose `dump_json` is what `PublicationWriter`
// writes.
nlohmann::json to_json(const PublishDiagnosticsParams& value);

// Appends the compact JSON text of a diagnostic: the bytes that `dump_json`
// writes for `to_json(value)`, without building the JSON value.
void append_json(std::string& out, const Diagnostic& value);

} // namespace corvex::lsp
