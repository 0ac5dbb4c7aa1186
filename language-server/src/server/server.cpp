// The server: the tables of requests and notifications with their handlers,
// the publication of diagnostics, and the main loop. The handshakes that open
// and close a run are in lifecycle, the workspace's load and reloads in
// workspace; every message goes out through responses.h.
#include "server.h"
#include "server_internal.h"

#include "completion.h"
#include "definition.h"
#include "diagnostics.h"
#include "document_symbols.h"
#include "folding.h"
#include "generated_rust.h"
#include "highlights.h"
#include "hover.h"
#include "lifecycle.h"
#include "project_contexts.h"
#include "responses.h"
#include "selection.h"
#include "signature_help.h"
#include "uri.h"
#include "workspace.h"

#include <type_traits>
#include <utility>

namespace corvex::server {

// ------------------------------------------------------------- publication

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
    return send_publication(
        sender, features::publication_params(document->text, uri, document->version, contexts));
}

Status send_publish_diagnostics(wire::Sender<wire::Message>& sender, std::string uri,
                                std::vector<lsp::Diagnostic> diagnostics,
                                std::optional<std::int32_t> version) {
    return send_publication(sender, diagnostic_list_params(uri, diagnostics, version));
}

namespace {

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
    return features::generated_rust(text);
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
    const bool reloaded = reload_project(state.root, state.packages, state.project);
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
    auto answer = features::project_contexts(state.project, params->uri);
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

// Reloads once and republishes every open document, even after a failed load,
// when a change names Cargo.toml, Cargo.lock or a .rs file.
Status did_change_watched_files(ServerState& state, lsp::DidChangeWatchedFilesParams& params) {
    if (!calls_for_reload(params.changes)) {
        return {};
    }
    reload_project(state.root, state.packages, state.project);
    return republish_open_documents(state.connection.sender, state.documents, state.project);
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
    state.project = load_startup_project(state.root, state.packages);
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
