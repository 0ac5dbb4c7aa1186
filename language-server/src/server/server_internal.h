// The server's run state and the steps of its main loop that tests drive
// directly; internal to the server.
#pragma once

#include "documents.h"
#include "project.h"
#include "protocol.h"
#include "server.h"
#include "transport.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::server {

// The state of one run, owned by `run_server` and used by the main thread only.
struct ServerState {
    wire::Connection connection;
    wire::IoThreads io_threads;
    std::optional<std::filesystem::path> root;          // workspace root, fixed for the run
    project::ProjectIndex project;                      // replaced whole by a successful reload
    std::optional<project::WorkspacePackages> packages; // what the last load learnt from Cargo
    DocumentStore documents;                            // the open templates
};

// Answers one request (other than `shutdown`) with exactly one response.
Status handle_request(ServerState& state, wire::Request request);

// Sends the diagnostics of the open document `uri` (nothing when it is not
// open): syntax findings, then context findings, with the stored version.
Status publish_diagnostics(wire::Sender<wire::Message>& sender, const DocumentStore& documents,
                           const project::ProjectIndex& project, std::string_view uri);

// Sends one `textDocument/publishDiagnostics`; `version` is left out when absent.
Status send_publish_diagnostics(wire::Sender<wire::Message>& sender, std::string uri,
                                std::vector<lsp::Diagnostic> diagnostics,
                                std::optional<std::int32_t> version);

} // namespace corvex::server
