/*
 * Works out the workspace root from the initialize params, loads the Cargo project there at
 * start-up and again on demand, and decides which watched-file changes call for a reload. The same
 * `packages` is passed by reference to every load, so what one load records is there for the next.
 * Nothing here sends: the server publishes after a reload.
 */
#include "workspace.h"

#include "corvex/util/rust_file.h"
#include "project.h"
#include "server.h"
#include "uri.h"

#include <cstdio>
#include <malloc.h>
#include <string>
#include <utility>

namespace corvex::server {
namespace {

// A local path for a URI text that passes the syntax check.
std::optional<std::filesystem::path> folder_of(const nlohmann::json& uri) {
    // A non-string or malformed URI gives no folder, as does one that uri_to_file_path does not
    // turn into a local path.
    if (!uri.is_string()) {
        return std::nullopt;
    }
    const std::string& text = uri.get_ref<const std::string&>();
    if (!lsp::is_valid_uri(text)) {
        return std::nullopt;
    }
    return lsp::uri_to_file_path(text);
}

bool is_reload_trigger(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name == "Cargo.toml" || name == "Cargo.lock") {
        return true;
    }
    return util::is_rust_file_name(name);
}

} // namespace

std::optional<std::filesystem::path> root_folder_from_params(const nlohmann::json& params) {
    if (!params.is_object()) {
        return std::nullopt;
    }
    // Only the first workspace folder is tried; when its URI gives no local path the search falls
    // through to `rootUri`, not to the second folder.
    if (auto folders = params.find("workspaceFolders");
        folders != params.end() && folders->is_array() && !folders->empty()) {
        const nlohmann::json& first = folders->front();
        if (first.is_object()) {
            if (auto uri = first.find("uri"); uri != first.end()) {
                if (auto path = folder_of(*uri)) {
                    return path;
                }
            }
        }
    }
    if (auto uri = params.find("rootUri"); uri != params.end()) {
        return folder_of(*uri);
    }
    return std::nullopt;
}

project::ProjectIndex load_startup_project(const std::optional<std::filesystem::path>& root,
                                           std::optional<project::WorkspacePackages>& packages) {
    // Both no root and a failed load give an empty index, so the run goes on with nothing loaded.
    if (!root) {
        return {};
    }
    auto loaded = project::load_project(*root, packages);
    if (!loaded) {
        return {};
    }
    return std::move(*loaded);
}

bool reload_project(const std::optional<std::filesystem::path>& root,
                    std::optional<project::WorkspacePackages>& packages,
                    project::ProjectIndex& project) {
    if (!root) {
        return false;
    }
    auto loaded = project::load_project(*root, packages);
    if (!loaded) {
        std::fprintf(stderr, "%s: project reload failed: %s\n", SERVER_NAME.data(),
                     loaded.error().c_str());
        std::fflush(stderr);
        return false;
    }
    project = std::move(*loaded);
    // The old index is freed only now, after the load gave its own peak back:
    // give these pages back too.
    malloc_trim(0);
    return true;
}

bool calls_for_reload(std::span<const lsp::FileEvent> changes) {
    for (const lsp::FileEvent& change : changes) {
        // A URI that is not a local file path is skipped; the first trigger found ends the scan.
        if (auto path = lsp::uri_to_file_path(change.uri); path && is_reload_trigger(*path)) {
            return true;
        }
    }
    return false;
}

} // namespace corvex::server
