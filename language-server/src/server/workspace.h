// The Cargo workspace over one run: its root, taken from the initialize
// params, the load at start-up, the reloads, and the watched-file changes that
// call for one. Nothing here sends: the server publishes after a reload.
#pragma once

#include "contexts.h"
#include "project.h"
#include "protocol.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <span>

namespace corvex::server {

// The workspace root: the first workspace folder's URI, else `rootUri`, as a
// local path; none when neither names a local folder.
std::optional<std::filesystem::path> root_folder_from_params(const nlohmann::json& params);

// The project at start-up: loaded from `root`, or empty (silently) when there
// is no root or the load fails. `packages` keeps what the load learnt from
// Cargo, for the reloads.
project::ProjectIndex load_startup_project(const std::optional<std::filesystem::path>& root,
                                           std::optional<project::WorkspacePackages>& packages);

// Loads the project again and installs it whole; a failure keeps the old index
// and is reported on standard error. True when a new index was installed.
bool reload_project(const std::optional<std::filesystem::path>& root,
                    std::optional<project::WorkspacePackages>& packages,
                    project::ProjectIndex& project);

// Whether a change names a local Cargo.toml, Cargo.lock or .rs file.
bool calls_for_reload(std::span<const lsp::FileEvent> changes);

} // namespace corvex::server
