// LSP records: the params of the handled notifications and requests, with
// decoders that name the offending member, and the result records, with
// encoders that leave absent optional members out.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "corvex/expected.h"

namespace corvex::lsp {

// A zero-based line and UTF-16 character.
struct Position {
    std::uint32_t line = 0;
    std::uint32_t character = 0;
    bool operator==(const Position&) const = default;
};

// A half-open range of positions.
struct Range {
    Position start;
    Position end;
    bool operator==(const Range&) const = default;
};

// A range in the document at `uri`.
struct Location {
    std::string uri;
    Range range;
};

// A document named by its URI.
struct TextDocumentIdentifier {
    std::string uri;
};

// A document URI with the editor's version.
struct VersionedTextDocumentIdentifier {
    std::string uri;
    std::int32_t version = 0;
};

// A document as opened by the editor.
struct TextDocumentItem {
    std::string uri;
    std::string language_id;
    std::int32_t version = 0;
    std::string text;
};

// One change of `textDocument/didChange`.
struct TextDocumentContentChangeEvent {
    std::optional<Range> range;
    std::optional<std::uint32_t> range_length;
    std::string text;
};

struct DidOpenTextDocumentParams {
    TextDocumentItem text_document;
};

struct DidChangeTextDocumentParams {
    VersionedTextDocumentIdentifier text_document;
    std::vector<TextDocumentContentChangeEvent> content_changes;
};

struct DidSaveTextDocumentParams {
    TextDocumentIdentifier text_document;
    std::optional<std::string> text;
};

struct DidCloseTextDocumentParams {
    TextDocumentIdentifier text_document;
};

// One watched-file event; `type` is 1 created, 2 changed, 3 deleted.
struct FileEvent {
    std::string uri;
    std::int32_t type = 0;
};

struct DidChangeWatchedFilesParams {
    std::vector<FileEvent> changes;
};

// A progress token: an integer or a string.
using ProgressToken = std::variant<std::int32_t, std::string>;

// A document and a position in it, with the optional progress token.
struct TextDocumentPositionParams {
    TextDocumentIdentifier text_document;
    Position position;
    std::optional<ProgressToken> work_done_token;
};

using HoverParams = TextDocumentPositionParams;
using DefinitionParams = TextDocumentPositionParams;
using DocumentHighlightParams = TextDocumentPositionParams;

struct CompletionContext {
    std::int32_t trigger_kind = 0;
    std::optional<std::string> trigger_character;
};

struct CompletionParams {
    TextDocumentIdentifier text_document;
    Position position;
    std::optional<ProgressToken> work_done_token;
    std::optional<ProgressToken> partial_result_token;
    std::optional<CompletionContext> context;
};

struct SignatureHelpContext {
    std::int32_t trigger_kind = 0;
    std::optional<std::string> trigger_character;
    bool is_retrigger = false;
};

struct SignatureHelpParams {
    TextDocumentIdentifier text_document;
    Position position;
    std::optional<ProgressToken> work_done_token;
    std::optional<SignatureHelpContext> context;
};

// The params of the requests that name only a document.
struct DocumentParams {
    TextDocumentIdentifier text_document;
    std::optional<ProgressToken> work_done_token;
    std::optional<ProgressToken> partial_result_token;
};

using DocumentSymbolParams = DocumentParams;
using FoldingRangeParams = DocumentParams;

struct SelectionRangeParams {
    TextDocumentIdentifier text_document;
    std::vector<Position> positions;
    std::optional<ProgressToken> work_done_token;
    std::optional<ProgressToken> partial_result_token;
};

// A decoder's result: the record, or a message naming the offending member.
template <class T> using Decoded = corvex::expected<T, std::string>;

// Decoders. Params must be a JSON object (the identifier also takes a
// one-element array); members a record does not define are ignored. The
// text-carrying ones take the params by rvalue to move the text out.
Decoded<DidOpenTextDocumentParams> decode_did_open_params(nlohmann::json&& params);
Decoded<DidChangeTextDocumentParams> decode_did_change_params(nlohmann::json&& params);
Decoded<DidSaveTextDocumentParams> decode_did_save_params(nlohmann::json&& params);
Decoded<DidCloseTextDocumentParams> decode_did_close_params(const nlohmann::json& params);
Decoded<DidChangeWatchedFilesParams>
decode_did_change_watched_files_params(const nlohmann::json& params);
Decoded<HoverParams> decode_hover_params(const nlohmann::json& params);
Decoded<DefinitionParams> decode_definition_params(const nlohmann::json& params);
Decoded<DocumentHighlightParams> decode_document_highlight_params(const nlohmann::json& params);
Decoded<CompletionParams> decode_completion_params(const nlohmann::json& params);
Decoded<SignatureHelpParams> decode_signature_help_params(const nlohmann::json& params);
Decoded<DocumentSymbolParams> decode_document_symbol_params(const nlohmann::json& params);
Decoded<FoldingRangeParams> decode_folding_range_params(const nlohmann::json& params);
Decoded<SelectionRangeParams> decode_selection_range_params(const nlohmann::json& params);
// An object with `uri`, or an array whose single element is the URI text.
Decoded<TextDocumentIdentifier> decode_text_document_identifier(const nlohmann::json& params);

// Protocol diagnostic severities.
inline constexpr std::int32_t SEVERITY_ERROR = 1;
inline constexpr std::int32_t SEVERITY_WARNING = 2;

struct Diagnostic {
    Range range;
    std::optional<std::int32_t> severity;
    std::optional<std::string> code;
    std::optional<std::string> source;
    std::string message;
};

struct MarkupContent {
    std::string kind; // "markdown" or "plaintext"
    std::string value;
};

struct Hover {
    MarkupContent contents;
    std::optional<Range> range;
};

// Completion item kinds used by the server.
inline constexpr std::int32_t COMPLETION_KIND_FUNCTION = 3;
inline constexpr std::int32_t COMPLETION_KIND_FIELD = 5;
inline constexpr std::int32_t COMPLETION_KIND_VARIABLE = 6;
inline constexpr std::int32_t COMPLETION_KIND_KEYWORD = 14;

struct CompletionItem {
    std::string label;
    std::optional<std::int32_t> kind;
    std::optional<std::string> detail;
    std::optional<std::string> documentation; // sent as a plain string
    std::optional<std::string> insert_text;
};

struct SignatureInformation {
    std::string label;
    std::optional<std::string> documentation; // sent as a plain string
};

struct SignatureHelp {
    std::vector<SignatureInformation> signatures;
    std::optional<std::uint32_t> active_signature;
    std::optional<std::uint32_t> active_parameter;
};

struct FoldingRange {
    std::uint32_t start_line = 0;
    std::optional<std::uint32_t> start_character;
    std::uint32_t end_line = 0;
    std::optional<std::uint32_t> end_character;
    std::optional<std::string> kind;
    std::optional<std::string> collapsed_text;
};

// Symbol kind Namespace, the kind of every block symbol: a block opens a scope of names.
inline constexpr std::int32_t SYMBOL_KIND_NAMESPACE = 3;

// A symbol with its nested symbols; destroyed without recursion.
struct DocumentSymbol {
    std::string name;
    std::optional<std::string> detail;
    std::int32_t kind = 0;
    Range range;
    Range selection_range;
    std::optional<std::vector<DocumentSymbol>> children;

    DocumentSymbol() = default;
    DocumentSymbol(const DocumentSymbol&) = default;
    DocumentSymbol(DocumentSymbol&&) noexcept = default;
    DocumentSymbol& operator=(const DocumentSymbol&) = default;
    DocumentSymbol& operator=(DocumentSymbol&&) noexcept = default;
    ~DocumentSymbol();
};

// A range with its chain of ever larger parents; destroyed without recursion.
struct SelectionRange {
    Range range;
    std::unique_ptr<SelectionRange> parent;

    SelectionRange() = default;
    explicit SelectionRange(Range r, std::unique_ptr<SelectionRange> p = nullptr)
        : range(r), parent(std::move(p)) {}
    SelectionRange(SelectionRange&&) noexcept = default;
    SelectionRange& operator=(SelectionRange&&) noexcept = default;
    ~SelectionRange();
};

// Document highlight kind Text.
inline constexpr std::int32_t HIGHLIGHT_KIND_TEXT = 1;

struct DocumentHighlight {
    Range range;
    std::optional<std::int32_t> kind;
};

// Encoders: the LSP JSON form, absent optional members left out. Nested
// symbols and selection chains are encoded without recursion.
nlohmann::json to_json(const Position& value);
nlohmann::json to_json(const Range& value);
nlohmann::json to_json(const Location& value);
nlohmann::json to_json(const Diagnostic& value);
nlohmann::json to_json(const Hover& value);
nlohmann::json to_json(const CompletionItem& value);
nlohmann::json to_json(const SignatureHelp& value);
nlohmann::json to_json(const FoldingRange& value);
nlohmann::json to_json(const DocumentSymbol& value);
nlohmann::json to_json(const SelectionRange& value);
nlohmann::json to_json(const DocumentHighlight& value);

// The params text of one `textDocument/publishDiagnostics`, written a
// diagnostic at a time so that a long publication keeps no list of records
// beside its text: the bytes that `dump_json` writes for the params' JSON value.
class PublicationWriter {
public:
    // Sets the text's room aside: `diagnostics` of them whose codes and
    // messages hold `text_bytes` bytes together. Messages that need escaping
    // may outgrow it; the text then grows. `uri` is borrowed until `finish`.
    PublicationWriter(std::string_view uri, std::optional<std::int32_t> version,
                      std::size_t diagnostics, std::size_t text_bytes);

    // Writes the next diagnostic.
    void append(const Diagnostic& diagnostic);

    // The whole params text; `version` is left out when absent.
    std::string finish() &&;

private:
    std::string out_;
    std::string_view uri_;
    std::optional<std::int32_t> version_;
    bool empty_ = true;
};

// The params text of a publication of `diagnostics` as given.
std::string diagnostic_list_params(std::string_view uri, const std::vector<Diagnostic>& diagnostics,
                                   std::optional<std::int32_t> version);

// A JSON array of the encoded records.
template <class T> nlohmann::json to_json_array(const std::vector<T>& values) {
    nlohmann::json array = nlohmann::json::array();
    for (const T& value : values) {
        array.push_back(to_json(value));
    }
    return array;
}

} // namespace corvex::lsp
