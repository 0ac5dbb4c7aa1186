// The language server: one run over the editor's two streams, from the
// initialize handshake to `exit` or the end of input.
#pragma once

#include "documents.h"
#include "project.h"
#include "protocol.h"
#include "responses.h"
#include "transport.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::server {

// The name and version that the banner and the initialize answer show; the
// version is the build's project version.
inline constexpr std::string_view SERVER_NAME = "corvex-language-server";
inline constexpr std::string_view SERVER_VERSION = CORVEX_VERSION;

// Serves one editor over the two descriptors until it shuts the server down
// or closes its input. The descriptors stay owned by the caller.
Status run_server(int input_fd, int output_fd);

// Sends the diagnostics of the open document `uri` (nothing when it is not
// open): syntax findings, then context findings, with the stored version.
Status publish_diagnostics(Sender<Message>& sender, const DocumentStore& documents,
                           const ProjectIndex& project, std::string_view uri);

// Sends one `textDocument/publishDiagnostics`; `version` is left out when absent.
Status send_publish_diagnostics(Sender<Message>& sender, std::string uri,
                                std::vector<Diagnostic> diagnostics,
                                std::optional<std::int32_t> version);

} // namespace corvex::server
