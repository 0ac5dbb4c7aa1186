// The language server's run: start-up, the main loop over the editor's
// messages, project reloads and the dispatch of requests.
#pragma once

#include "corvex/expected.h"
#include "documents.h"
#include "project.h"
#include "protocol.h"
#include "responses.h"
#include "transport.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::server {

// Success, or the text of a failure that ends the run.
using Status = corvex::expected<void, std::string>;

// The name and version that the banner and the initialize answer show; the
// version is the build's project version.
inline constexpr std::string_view SERVER_NAME = "corvex-language-server";
inline constexpr std::string_view SERVER_VERSION = CORVEX_VERSION;

// The state of one run, owned by `run_server` and used by the main thread only.
struct ServerState {
    Connection connection;
    IoThreads io_threads;
    std::optional<std::filesystem::path> root; // workspace root, fixed for the run
    ProjectIndex project;                      // replaced whole by a successful reload
    DocumentStore documents;                   // the open templates
};

// Serves one editor over the two descriptors until it shuts the server down
// or closes its input. The descriptors stay owned by the caller.
Status run_server(int input_fd, int output_fd);

// The complete answer to `initialize`: capabilities and server information.
nlohmann::json initialize_result();

// The workspace root: the first workspace folder's URI, else `rootUri`, as a
// local path; none when neither names a local folder.
std::optional<std::filesystem::path> root_folder_from_params(const nlohmann::json& params);

// The project at start-up: loaded from `root`, or empty (silently) when there
// is no root or the load fails.
ProjectIndex load_startup_project(const std::optional<std::filesystem::path>& root);

// Loads the project again and installs it whole; a failure keeps the old index
// and is reported on standard error. True when a new index was installed.
bool reload_project(const std::optional<std::filesystem::path>& root, ProjectIndex& project);

// Publishes the diagnostics of every open document once; stops at the first failure.
Status republish_open_documents(Sender<Message>& sender, const DocumentStore& documents,
                                const ProjectIndex& project);

// Reloads and republishes once when a change names Cargo.toml, Cargo.lock or a .rs file.
Status handle_watched_files(const std::vector<FileEvent>& changes, Sender<Message>& sender,
                            const DocumentStore& documents,
                            const std::optional<std::filesystem::path>& root,
                            ProjectIndex& project);

// Answers one request (other than `shutdown`) with exactly one response.
Status handle_request(Sender<Message>& sender, const DocumentStore& documents,
                      const std::optional<std::filesystem::path>& root, ProjectIndex& project,
                      Request request);

// Sends the diagnostics of the open document `uri` (nothing when it is not
// open): syntax findings, then context findings, with the stored version.
SendStatus publish_diagnostics(Sender<Message>& sender, const DocumentStore& documents,
                               const ProjectIndex& project, std::string_view uri);

// Sends one `textDocument/publishDiagnostics`; `version` is left out when absent.
SendStatus send_publish_diagnostics(Sender<Message>& sender, std::string uri,
                                    std::vector<Diagnostic> diagnostics,
                                    std::optional<std::int32_t> version);

// The contexts bound to a document's file; the view lives as long as the index.
std::span<const TemplateContext> contexts_for_file(const ProjectIndex& project,
                                                   std::filesystem::path path);

// The contexts bound to the file that `uri` names, as a JSON array (empty when
// the URI names no local file), or the conversion error.
corvex::expected<nlohmann::json, std::string> project_contexts(const ProjectIndex& project,
                                                               std::string_view uri);

// The Rust code that `text` compiles to, as {"Ok": code} or {"Err": message}.
nlohmann::json generated_rust(std::string_view text);

} // namespace corvex::server
