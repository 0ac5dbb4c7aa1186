// The server: the tables of requests and notifications, the main loop, and
// the only place where answers are encoded and sent.
#include "server.h"
#include "server_internal.h"

#include "completion.h"
#include "corvex/compiler.h"
#include "corvex/util/rust_file.h"
#include "definition.h"
#include "diagnostics.h"
#include "document_symbols.h"
#include "folding.h"
#include "highlights.h"
#include "hover.h"
#include "lifecycle.h"
#include "responses.h"
#include "selection.h"
#include "signature_help.h"
#include "uri.h"

#include <cstdio>
#include <malloc.h>
#include <type_traits>
#include <utility>

namespace corvex::server {
namespace {

// Defined below the tables that use them.
nlohmann::json generated_rust(std::string_view text);
corvex::expected<nlohmann::json, std::string> project_contexts(const project::ProjectIndex& project,
                                                               std::string_view uri);
bool reload_project(const std::optional<std::filesystem::path>& root,
                    project::ProjectIndex& project);
Status republish_open_documents(wire::Sender<wire::Message>& sender, const DocumentStore& documents,
                                const project::ProjectIndex& project);
Status handle_watched_files(const std::vector<lsp::FileEvent>& changes,
                            wire::Sender<wire::Message>& sender, const DocumentStore& documents,
                            const std::optional<std::filesystem::path>& root,
                            project::ProjectIndex& project);

// One row of the request or the notification table: the exact method name and
// its handler. A handler's failure ends the run.
template <class Incoming> struct Row {
    std::string_view method;
    Status (*handler)(ServerState& state, Incoming& message);
};

// The row of `table` for `method`, or null.
template <class Incoming, std::size_t N>
const Row<Incoming>* find_row(const Row<Incoming> (&table)[N], std::string_view method) {
    for (const Row<Incoming>& row : table) {
        if (row.method == method) {
            return &row;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------- requests

// The URI of the document a request is about.
template <class Params> const std::string& document_uri(const Params& params) {
    if constexpr (std::is_same_v<Params, lsp::TextDocumentIdentifier>) {
        return params.uri;
    } else {
        return params.text_document.uri;
    }
}

// An operation on an open document: its stored text, the decoded params and
// the contexts of its file (empty unless the row fetches them); gives the answer.
template <class Params>
using DocumentOperation = nlohmann::json (*)(std::string_view text, const Params& params,
                                             std::span<const project::TemplateContext> contexts);

// Whether a row fetches the contexts of the document's file before the lookup.
enum class FileContexts { Skip, Fetch };

// Answers with `answer` of the open document `uri`'s text, or -32602 when it is not open.
template <class Answer>
Status answer_document(wire::Sender<wire::Message>& sender, const DocumentStore& documents,
                       wire::RequestId id, std::string_view uri, Answer answer) {
    const Document* document = get_document(documents, uri);
    if (document == nullptr) {
        return send_error_response(sender, std::move(id), INVALID_PARAMS, "document is not open");
    }
    return send_response(sender, std::move(id), answer(document->text));
}

// The frame of every row about an open document: decode, fetch the contexts
// when the row wants them, look the document up, run the operation, answer.
template <class Params, lsp::Decoded<Params> (*Decode)(const nlohmann::json&),
          DocumentOperation<Params> Operation, FileContexts Pre>
Status document_row(ServerState& state, wire::Request& request) {
    lsp::Decoded<Params> params = Decode(request.params);
    if (!params) {
        return send_error_response(state.connection.sender, std::move(request.id), INVALID_PARAMS,
                                   std::move(params.error()));
    }
    const std::string& uri = document_uri(*params);
    std::span<const project::TemplateContext> contexts;
    if constexpr (Pre == FileContexts::Fetch) {
        if (auto path = lsp::uri_to_file_path(uri)) {
            contexts = project::contexts_for_template(state.project, std::move(*path));
        }
    }
    return answer_document(
        state.connection.sender, state.documents, std::move(request.id), uri,
        [&](std::string_view text) { return Operation(text, *params, contexts); });
}

nlohmann::json generated_rust_answer(std::string_view text, const lsp::TextDocumentIdentifier&,
                                     std::span<const project::TemplateContext>) {
    return generated_rust(text);
}

template <class T> nlohmann::json json_or_null(const std::optional<T>& answer) {
    return answer ? to_json(*answer) : nlohmann::json(nullptr);
}

nlohmann::json completion_answer(std::string_view text, const lsp::CompletionParams& params,
                                 std::span<const project::TemplateContext> contexts) {
    return lsp::to_json_array(features::completion_items(text, params.position, contexts));
}

nlohmann::json definition_answer(std::string_view text, const lsp::DefinitionParams& params,
                                 std::span<const project::TemplateContext> contexts) {
    return json_or_null(features::definition_location(text, params.position, contexts));
}

nlohmann::json hover_answer(std::string_view text, const lsp::HoverParams& params,
                            std::span<const project::TemplateContext> contexts) {
    return json_or_null(features::handle_hover(text, params.position, contexts));
}

nlohmann::json folding_answer(std::string_view text, const lsp::FoldingRangeParams&,
                              std::span<const project::TemplateContext>) {
    return lsp::to_json_array(features::folding_ranges(text));
}

nlohmann::json signature_answer(std::string_view text, const lsp::SignatureHelpParams& params,
                                std::span<const project::TemplateContext>) {
    return json_or_null(features::signature_help(text, params.position));
}

nlohmann::json symbols_answer(std::string_view text, const lsp::DocumentSymbolParams&,
                              std::span<const project::TemplateContext>) {
    return lsp::to_json_array(features::document_symbols(text));
}

nlohmann::json selection_answer(std::string_view text, const lsp::SelectionRangeParams& params,
                                std::span<const project::TemplateContext>) {
    return lsp::to_json_array(features::selection_ranges(text, params.positions));
}

nlohmann::json highlight_answer(std::string_view text, const lsp::DocumentHighlightParams& params,
                                std::span<const project::TemplateContext>) {
    return lsp::to_json_array(features::document_highlights(text, params.position));
}

Status reload_row(ServerState& state, wire::Request& request) {
    wire::Sender<wire::Message>& sender = state.connection.sender;
    const bool reloaded = reload_project(state.root, state.project);
    if (reloaded) {
        if (auto published = republish_open_documents(sender, state.documents, state.project);
            !published) {
            return published;
        }
    }
    return send_response(sender, std::move(request.id), reloaded);
}

Status project_contexts_row(ServerState& state, wire::Request& request) {
    wire::Sender<wire::Message>& sender = state.connection.sender;
    lsp::Decoded<lsp::TextDocumentIdentifier> params =
        lsp::decode_text_document_identifier(request.params);
    if (!params) {
        return send_error_response(sender, std::move(request.id), INVALID_PARAMS,
                                   std::move(params.error()));
    }
    auto answer = project_contexts(state.project, params->uri);
    if (!answer) {
        return send_error_response(sender, std::move(request.id), INTERNAL_ERROR,
                                   std::move(answer.error()));
    }
    return send_response(sender, std::move(request.id), std::move(*answer));
}

// Every method the server answers besides `shutdown`; any other gets -32601.
constexpr Row<wire::Request> REQUEST_TABLE[] = {
    {"textDocument/hover",
     document_row<lsp::HoverParams, lsp::decode_hover_params, hover_answer, FileContexts::Fetch>},
    {"textDocument/completion", document_row<lsp::CompletionParams, lsp::decode_completion_params,
                                             completion_answer, FileContexts::Fetch>},
    {"textDocument/definition", document_row<lsp::DefinitionParams, lsp::decode_definition_params,
                                             definition_answer, FileContexts::Fetch>},
    {"textDocument/foldingRange",
     document_row<lsp::FoldingRangeParams, lsp::decode_folding_range_params, folding_answer,
                  FileContexts::Skip>},
    {"textDocument/signatureHelp",
     document_row<lsp::SignatureHelpParams, lsp::decode_signature_help_params, signature_answer,
                  FileContexts::Skip>},
    {"textDocument/documentSymbol",
     document_row<lsp::DocumentSymbolParams, lsp::decode_document_symbol_params, symbols_answer,
                  FileContexts::Skip>},
    {"textDocument/selectionRange",
     document_row<lsp::SelectionRangeParams, lsp::decode_selection_range_params, selection_answer,
                  FileContexts::Skip>},
    {"textDocument/documentHighlight",
     document_row<lsp::DocumentHighlightParams, lsp::decode_document_highlight_params,
                  highlight_answer, FileContexts::Skip>},
    {"corvex/reloadProject", reload_row},
    {"corvex/projectContexts", project_contexts_row},
    {"corvex/showGeneratedRust",
     document_row<lsp::TextDocumentIdentifier, lsp::decode_text_document_identifier,
                  generated_rust_answer, FileContexts::Skip>},
};

} // namespace

Status handle_request(ServerState& state, wire::Request request) {
    if (const Row<wire::Request>* row = find_row(REQUEST_TABLE, request.method)) {
        return row->handler(state, request);
    }
    return send_error_response(state.connection.sender, std::move(request.id), METHOD_NOT_FOUND,
                               "method not found");
}

namespace {

// ------------------------------------------------------------ notifications

bool is_reload_trigger(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name == "Cargo.toml" || name == "Cargo.lock") {
        return true;
    }
    return is_rust_file_name(name);
}

constexpr std::string_view PUBLISH_DIAGNOSTICS = "textDocument/publishDiagnostics";

// The frame of every notification row: decode (moving the text out where the
// decoder takes it), drop a notification whose params do not decode, run the
// operation.
template <auto Decode, auto Operation>
Status notification_row(ServerState& state, wire::Notification& notification) {
    auto params = Decode(std::move(notification.params));
    if (!params) {
        return {};
    }
    return Operation(state, *params);
}

Status did_open(ServerState& state, lsp::DidOpenTextDocumentParams& params) {
    lsp::TextDocumentItem& item = params.text_document;
    replace_document(state.documents, item.uri, std::move(item.text), item.version);
    return publish_diagnostics(state.connection.sender, state.documents, state.project, item.uri);
}

Status did_change(ServerState& state, lsp::DidChangeTextDocumentParams& params) {
    if (params.content_changes.empty()) {
        return {};
    }
    const lsp::VersionedTextDocumentIdentifier& document = params.text_document;
    replace_document(state.documents, document.uri, std::move(params.content_changes.back().text),
                     document.version);
    return publish_diagnostics(state.connection.sender, state.documents, state.project,
                               document.uri);
}

Status did_save(ServerState& state, lsp::DidSaveTextDocumentParams& params) {
    return publish_diagnostics(state.connection.sender, state.documents, state.project,
                               params.text_document.uri);
}

Status did_close(ServerState& state, lsp::DidCloseTextDocumentParams& params) {
    remove_document(state.documents, params.text_document.uri);
    return send_publish_diagnostics(state.connection.sender, std::move(params.text_document.uri),
                                    {}, std::nullopt);
}

Status did_change_watched_files(ServerState& state, lsp::DidChangeWatchedFilesParams& params) {
    return handle_watched_files(params.changes, state.connection.sender, state.documents,
                                state.root, state.project);
}

// Every notification the server handles; any other is dropped unread.
constexpr Row<wire::Notification> NOTIFICATION_TABLE[] = {
    {"textDocument/didOpen", notification_row<lsp::decode_did_open_params, did_open>},
    {"textDocument/didChange", notification_row<lsp::decode_did_change_params, did_change>},
    {"textDocument/didSave", notification_row<lsp::decode_did_save_params, did_save>},
    {"textDocument/didClose", notification_row<lsp::decode_did_close_params, did_close>},
    {"workspace/didChangeWatchedFiles",
     notification_row<lsp::decode_did_change_watched_files_params, did_change_watched_files>},
};

Status handle_notification(ServerState& state, wire::Notification notification) {
    if (const Row<wire::Notification>* row = find_row(NOTIFICATION_TABLE, notification.method)) {
        return row->handler(state, notification);
    }
    return {};
}

// Takes messages until the input closes or the editor ends the run.
Status main_loop(ServerState& state) {
    while (auto message = state.connection.receiver.recv()) {
        if (auto* request = std::get_if<wire::Request>(&*message)) {
            if (request->method == "shutdown") {
                return shut_down(state.connection, std::move(request->id));
            }
            if (auto handled = handle_request(state, std::move(*request)); !handled) {
                return handled;
            }
        } else if (auto* notification = std::get_if<wire::Notification>(&*message)) {
            if (auto handled = handle_notification(state, std::move(*notification)); !handled) {
                return handled;
            }
        }
        // Responses from the editor are dropped unread.
    }
    return {};
}

// A local path for a URI text that passes the syntax check.
std::optional<std::filesystem::path> folder_of(const nlohmann::json& uri) {
    if (!uri.is_string()) {
        return std::nullopt;
    }
    const std::string& text = uri.get_ref<const std::string&>();
    if (!lsp::is_valid_uri(text)) {
        return std::nullopt;
    }
    return lsp::uri_to_file_path(text);
}

// The complete answer to `initialize`: capabilities and server information.
nlohmann::json initialize_result() {
    nlohmann::json capabilities = {
        {"completionProvider", {{"triggerCharacters", {"{", "@", "/"}}}},
        {"definitionProvider", true},
        {"documentHighlightProvider", true},
        {"documentSymbolProvider", true},
        {"foldingRangeProvider", true},
        {"hoverProvider", true},
        {"positionEncoding", "utf-16"},
        {"selectionRangeProvider", true},
        {"signatureHelpProvider", {{"triggerCharacters", {" ", "("}}}},
        {"textDocumentSync", 1},
    };
    return {
        {"capabilities", std::move(capabilities)},
        {"serverInfo", {{"name", SERVER_NAME}, {"version", SERVER_VERSION}}},
    };
}

// The workspace root: the first workspace folder's URI, else `rootUri`, as a
// local path; none when neither names a local folder.
std::optional<std::filesystem::path> root_folder_from_params(const nlohmann::json& params) {
    if (!params.is_object()) {
        return std::nullopt;
    }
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

// The project at start-up: loaded from `root`, or empty (silently) when there
// is no root or the load fails.
project::ProjectIndex load_startup_project(const std::optional<std::filesystem::path>& root) {
    if (!root) {
        return {};
    }
    auto loaded = project::load_project(*root);
    if (!loaded) {
        return {};
    }
    return std::move(*loaded);
}

// Loads the project again and installs it whole; a failure keeps the old index
// and is reported on standard error. True when a new index was installed.
bool reload_project(const std::optional<std::filesystem::path>& root,
                    project::ProjectIndex& project) {
    if (!root) {
        return false;
    }
    auto loaded = project::load_project(*root);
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

// Publishes the diagnostics of every open document once; stops at the first failure.
Status republish_open_documents(wire::Sender<wire::Message>& sender, const DocumentStore& documents,
                                const project::ProjectIndex& project) {
    for (const auto& entry : documents) {
        if (auto published = publish_diagnostics(sender, documents, project, entry.first);
            !published) {
            return published;
        }
    }
    return {};
}

// Reloads and republishes once when a change names Cargo.toml, Cargo.lock or a .rs file.
Status handle_watched_files(const std::vector<lsp::FileEvent>& changes,
                            wire::Sender<wire::Message>& sender, const DocumentStore& documents,
                            const std::optional<std::filesystem::path>& root,
                            project::ProjectIndex& project) {
    for (const lsp::FileEvent& change : changes) {
        auto path = lsp::uri_to_file_path(change.uri);
        if (!path || !is_reload_trigger(*path)) {
            continue;
        }
        reload_project(root, project);
        return republish_open_documents(sender, documents, project);
    }
    return {};
}

} // namespace

Status publish_diagnostics(wire::Sender<wire::Message>& sender, const DocumentStore& documents,
                           const project::ProjectIndex& project, std::string_view uri) {
    const Document* document = get_document(documents, uri);
    if (document == nullptr) {
        return {};
    }
    std::span<const project::TemplateContext> contexts;
    if (auto path = lsp::uri_to_file_path(uri)) {
        contexts = project::contexts_for_template(project, *path);
    }
    return sender.send(wire::Notification{
        std::string(PUBLISH_DIAGNOSTICS), nullptr,
        features::publication_params(document->text, uri, document->version, contexts)});
}

Status send_publish_diagnostics(wire::Sender<wire::Message>& sender, std::string uri,
                                std::vector<lsp::Diagnostic> diagnostics,
                                std::optional<std::int32_t> version) {
    return sender.send(wire::Notification{std::string(PUBLISH_DIAGNOSTICS), nullptr,
                                          diagnostic_list_params(uri, diagnostics, version)});
}

namespace {

// The contexts bound to the file that `uri` names, as a JSON array (empty when
// the URI names no local file), or the conversion error.
corvex::expected<nlohmann::json, std::string> project_contexts(const project::ProjectIndex& project,
                                                               std::string_view uri) {
    std::span<const project::TemplateContext> contexts;
    if (auto path = lsp::uri_to_file_path(uri)) {
        contexts = project::contexts_for_template(project, std::move(*path));
    }
    return project::contexts_to_json(contexts);
}

// The Rust code that `text` compiles to, as {"Ok": code} or {"Err": message}.
nlohmann::json generated_rust(std::string_view text) {
    const Compiler compiler = new_compiler(CompilerOptions{.write_var = "f", .this_var = "self"},
                                           default_block_helpers());
    auto code = compile(compiler, text);
    if (!code) {
        return {{"Err", std::string(template_error_text(code.error()))}};
    }
    return {{"Ok", std::move(*code)}};
}

} // namespace

Status run_server(int input_fd, int output_fd) {
    ServerState state;
    {
        auto transport = wire::open_transport(input_fd, output_fd);
        if (!transport) {
            return corvex::unexpected(std::move(transport.error()));
        }
        state.connection = std::move(transport->connection);
        state.io_threads = std::move(transport->io_threads);
    }
    auto params = initialize(state.connection, initialize_result());
    if (!params) {
        return corvex::unexpected(std::move(params.error()));
    }
    state.root = root_folder_from_params(*params);
    params->clear();
    state.project = load_startup_project(state.root);
    if (auto ended = main_loop(state); !ended) {
        // The threads are left running: the caller ends the process at once.
        return ended;
    }
    // Resetting the state drops the last sender of the outgoing channel: that
    // is what ends the writer thread, once every answer is written. The reader
    // has stopped already (at the end of input, or right after `exit`).
    wire::IoThreads io_threads = std::move(state.io_threads);
    state = ServerState{};
    return io_threads.join();
}

} // namespace corvex::server
