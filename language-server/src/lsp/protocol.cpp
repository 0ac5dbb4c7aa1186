/*
 * Decodes the params of the handled LSP notifications and requests from JSON into the records of
 * protocol.h, and encodes result records back to JSON. Each public decoder first checks that
 * params is an object, then reads members with `field` or `optional_field` and a reader such as
 * `read_u32` or `read_uri`; `TRY_ASSIGN` returns the first error, whose text names the member's
 * dotted path. The didOpen, didChange and didSave decoders move document text out of the params
 * instead of copying it. Diagnostic publications are written straight to text by
 * `PublicationWriter`, in the same key order as the JSON value. Nested symbols and selection
 * chains are built and destroyed with loops, not recursion.
 */
#include "protocol.h"
#include "protocol_internal.h"

#include <limits>
#include <type_traits>
#include <utility>

#include "corvex/util/utf8.h"
#include "json_text.h"
#include "uri.h"

namespace corvex::lsp {

namespace {

using nlohmann::json;

// Builds the dotted path used in error texts: parent "textDocument" and name "uri" give
// "textDocument.uri", and an empty parent gives the bare name, so members read at the top level
// are named without a prefix.
std::string join_path(std::string_view parent, std::string_view name) {
    std::string path(parent);
    if (!path.empty()) {
        path += '.';
    }
    path += name;
    return path;
}

// The message names only the member, as in missing field `uri`, not its full path.
corvex::unexpected<std::string> missing(std::string_view name) {
    return corvex::unexpected("missing field `" + std::string(name) + "`");
}

// `type_name` gives the JSON kind actually found, for example "invalid type for `position.line`:
// expected an unsigned 32-bit integer, got string".
corvex::unexpected<std::string> wrong_type(std::string_view path, std::string_view expected,
                                           const json& got) {
    return corvex::unexpected("invalid type for `" + std::string(path) + "`: expected " +
                              std::string(expected) + ", got " + got.type_name());
}

// A bounded copy of a URI for error texts.
std::string short_text(std::string_view text) {
    // A URI longer than 200 bytes is cut, and the cut is moved back to a character boundary so
    // that no UTF-8 sequence is split before the ellipsis is appended.
    constexpr std::size_t LIMIT = 200;
    if (text.size() <= LIMIT) {
        return std::string(text);
    }
    return std::string(text.substr(0, util::floor_char_boundary(text, LIMIT))) + "…";
}

// The member `name` of `object`, or null when absent or null.
const json* optional_member(const json& object, std::string_view name) {
    // A null member counts as absent, so an explicit null for an optional member decodes to none.
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// Unlike `optional_member`, a null member is returned here, so a required member sent as null
// fails in its reader as a wrong type rather than as missing.
Decoded<const json*> required_member(const json& object, std::string_view name) {
    auto it = object.find(name);
    if (it == object.end()) {
        return missing(name);
    }
    return &*it;
}

Decoded<const json*> require_object(const json& value, std::string_view path) {
    if (!value.is_object()) {
        return wrong_type(path, "an object", value);
    }
    return &value;
}

Decoded<std::string> read_string(const json& value, std::string_view path) {
    if (!value.is_string()) {
        return wrong_type(path, "a string", value);
    }
    return value.get<std::string>();
}

// The JSON parser can store a non-negative integer either as unsigned or as signed, so both forms
// are range-checked. Floating-point numbers such as 1.0 are not integers and fall through, and
// 4294967296 is rejected as too large.
Decoded<std::uint32_t> read_u32(const json& value, std::string_view path) {
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
        return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer() && !value.is_number_unsigned() &&
        value.get<std::int64_t>() >= 0 &&
        value.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
        return static_cast<std::uint32_t>(value.get<std::int64_t>());
    }
    return wrong_type(path, "an unsigned 32-bit integer", value);
}

// Unsigned-stored values are allowed only up to 2147483647, and signed-stored ones must lie within
// the int32 range, so -5 passes while 2147483648 fails.
Decoded<std::int32_t> read_i32(const json& value, std::string_view path) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            if (value.get<std::uint64_t>() <=
                static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
                return static_cast<std::int32_t>(value.get<std::uint64_t>());
            }
        } else {
            const auto number = value.get<std::int64_t>();
            if (number >= std::numeric_limits<std::int32_t>::min() &&
                number <= std::numeric_limits<std::int32_t>::max()) {
                return static_cast<std::int32_t>(number);
            }
        }
    }
    return wrong_type(path, "a signed 32-bit integer", value);
}

// Checks only the URI's syntax, not its scheme or whether it names a file. The rejected text is
// quoted, shortened by `short_text`.
Decoded<std::string> read_uri(const json& value, std::string_view path) {
    auto text = read_string(value, path);
    if (!text) {
        return text;
    }
    if (!is_valid_uri(*text)) {
        return corvex::unexpected("invalid URI for `" + std::string(path) + "`: `" +
                                  short_text(*text) + "`");
    }
    return text;
}

// Reads the required member `name` of `object` with `read`.
template <class Read>
auto field(const json& object, std::string_view parent, std::string_view name, Read read)
    -> decltype(read(object, parent)) {
    // A missing member returns at once; otherwise the reader gets the member with the joined path,
    // so its errors name the member in full.
    auto member = required_member(object, name);
    if (!member) {
        return corvex::unexpected(std::move(member).error());
    }
    return read(**member, join_path(parent, name));
}

// The value type of a reader's result.
template <class Read>
using ReadValue = std::remove_cvref_t<decltype(*std::declval<Read>()(std::declval<const json&>(),
                                                                     std::string_view()))>;

// Reads the optional member `name`; absent and null give none.
template <class Read>
Decoded<std::optional<ReadValue<Read>>> optional_field(const json& object, std::string_view parent,
                                                       std::string_view name, Read read) {
    using Value = ReadValue<Read>;
    // Absent and null both give an engaged result holding an empty optional, so an omitted member
    // is not an error.
    const json* member = optional_member(object, name);
    if (member == nullptr) {
        return std::optional<Value>();
    }
    auto value = read(*member, join_path(parent, name));
    if (!value) {
        return corvex::unexpected(std::move(value).error());
    }
    return std::optional<Value>(std::move(*value));
}

// Evaluates the expression once and, on error, returns that error from the enclosing decoder.
// Assigning to `std::ignore` runs a check without keeping its value, and the do/while wrapper
// makes the macro behave as one statement after an if.
#define TRY_ASSIGN(target, expression)                                                             \
    do {                                                                                           \
        auto result_ = (expression);                                                               \
        if (!result_) {                                                                            \
            return corvex::unexpected(std::move(result_).error());                                 \
        }                                                                                          \
        target = std::move(*result_);                                                              \
    } while (false)

// The members are read in order, so a bad `line` is reported even when `character` is also bad.
Decoded<Position> read_position(const json& value, std::string_view path) {
    if (!value.is_object()) {
        return wrong_type(path, "an object", value);
    }
    Position position;
    TRY_ASSIGN(position.line, field(value, path, "line", read_u32));
    TRY_ASSIGN(position.character, field(value, path, "character", read_u32));
    return position;
}

Decoded<Range> read_range(const json& value, std::string_view path) {
    if (!value.is_object()) {
        return wrong_type(path, "an object", value);
    }
    Range range;
    TRY_ASSIGN(range.start, field(value, path, "start", read_position));
    TRY_ASSIGN(range.end, field(value, path, "end", read_position));
    return range;
}

Decoded<bool> read_bool(const json& value, std::string_view path) {
    if (!value.is_boolean()) {
        return wrong_type(path, "a boolean", value);
    }
    return value.get<bool>();
}

// Strings are taken as they are. Any other value that is not an int32, such as 1.5 or 3000000000,
// replaces `read_i32`'s message with one naming both allowed kinds.
Decoded<ProgressToken> read_progress_token(const json& value, std::string_view path) {
    if (value.is_string()) {
        return ProgressToken(value.get<std::string>());
    }
    auto number = read_i32(value, path);
    if (!number) {
        return wrong_type(path, "an integer or a string", value);
    }
    return ProgressToken(*number);
}

// Errors name paths under `path`, as in "textDocument.uri".
Decoded<TextDocumentIdentifier> read_identifier(const json& value, std::string_view path) {
    if (!value.is_object()) {
        return wrong_type(path, "an object", value);
    }
    TextDocumentIdentifier identifier;
    TRY_ASSIGN(identifier.uri, field(value, path, "uri", read_uri));
    return identifier;
}

// The params object is named "params" in its own type error, while its members use an empty
// parent, giving paths such as "position.character".
Decoded<TextDocumentPositionParams> read_position_params(const json& params) {
    TRY_ASSIGN(std::ignore, require_object(params, "params"));
    TextDocumentPositionParams out;
    TRY_ASSIGN(out.text_document, field(params, "", "textDocument", read_identifier));
    TRY_ASSIGN(out.position, field(params, "", "position", read_position));
    TRY_ASSIGN(out.work_done_token,
               optional_field(params, "", "workDoneToken", read_progress_token));
    return out;
}

// `triggerKind` is required; `triggerCharacter` may be absent or null.
Decoded<CompletionContext> read_completion_context(const json& value, std::string_view path) {
    if (!value.is_object()) {
        return wrong_type(path, "an object", value);
    }
    CompletionContext context;
    TRY_ASSIGN(context.trigger_kind, field(value, path, "triggerKind", read_i32));
    TRY_ASSIGN(context.trigger_character,
               optional_field(value, path, "triggerCharacter", read_string));
    return context;
}

// `isRetrigger` is required. `activeSignatureHelp` is only checked to be an object when present;
// its contents are not decoded or kept.
Decoded<SignatureHelpContext> read_signature_help_context(const json& value,
                                                          std::string_view path) {
    if (!value.is_object()) {
        return wrong_type(path, "an object", value);
    }
    SignatureHelpContext context;
    TRY_ASSIGN(context.trigger_kind, field(value, path, "triggerKind", read_i32));
    TRY_ASSIGN(context.trigger_character,
               optional_field(value, path, "triggerCharacter", read_string));
    TRY_ASSIGN(context.is_retrigger, field(value, path, "isRetrigger", read_bool));
    if (const json* active = optional_member(value, "activeSignatureHelp");
        active != nullptr && !active->is_object()) {
        return wrong_type(join_path(path, "activeSignatureHelp"), "an object", *active);
    }
    return context;
}

// Shared by the requests that name only a document; both progress tokens are optional.
Decoded<DocumentParams> read_document_params(const json& params) {
    TRY_ASSIGN(std::ignore, require_object(params, "params"));
    DocumentParams out;
    TRY_ASSIGN(out.text_document, field(params, "", "textDocument", read_identifier));
    TRY_ASSIGN(out.work_done_token,
               optional_field(params, "", "workDoneToken", read_progress_token));
    TRY_ASSIGN(out.partial_result_token,
               optional_field(params, "", "partialResultToken", read_progress_token));
    return out;
}

// Moves the string member `name` out of `object`, which must hold it.
Decoded<std::string> take_string(json& object, std::string_view parent, std::string_view name) {
    // Unlike `required_member`, this reports a missing member itself. The string is moved out of
    // the JSON, which avoids copying a large document text and leaves the member in a moved-from
    // state, so it must be read only once.
    auto it = object.find(name);
    if (it == object.end()) {
        return missing(name);
    }
    if (!it->is_string()) {
        return wrong_type(join_path(parent, name), "a string", *it);
    }
    return std::move(it->get_ref<std::string&>());
}

} // namespace

// `textDocument` is looked up directly rather than through `field` because its `text` must be
// reachable through a mutable reference. The uri, languageId and version are validated before the
// text is taken, so an error in any of them returns before anything is moved.
Decoded<DidOpenTextDocumentParams> decode_did_open_params(nlohmann::json&& params) {
    TRY_ASSIGN(std::ignore, require_object(params, "params"));
    auto document = params.find("textDocument");
    if (document == params.end()) {
        return missing("textDocument");
    }
    TRY_ASSIGN(std::ignore, require_object(*document, "textDocument"));
    DidOpenTextDocumentParams out;
    TextDocumentItem& item = out.text_document;
    TRY_ASSIGN(item.uri, field(*document, "textDocument", "uri", read_uri));
    TRY_ASSIGN(item.language_id, field(*document, "textDocument", "languageId", read_string));
    TRY_ASSIGN(item.version, field(*document, "textDocument", "version", read_i32));
    TRY_ASSIGN(item.text, take_string(*document, "textDocument", "text"));
    return out;
}

// Each change is reached by index through a mutable reference so its text can be moved out. Paths
// include the index, as in "contentChanges[2].range.start.line". A change with no range keeps both
// range fields empty.
Decoded<DidChangeTextDocumentParams> decode_did_change_params(nlohmann::json&& params) {
    TRY_ASSIGN(std::ignore, require_object(params, "params"));
    DidChangeTextDocumentParams out;
    auto document = params.find("textDocument");
    if (document == params.end()) {
        return missing("textDocument");
    }
    TRY_ASSIGN(std::ignore, require_object(*document, "textDocument"));
    TRY_ASSIGN(out.text_document.uri, field(*document, "textDocument", "uri", read_uri));
    TRY_ASSIGN(out.text_document.version, field(*document, "textDocument", "version", read_i32));
    auto changes = params.find("contentChanges");
    if (changes == params.end()) {
        return missing("contentChanges");
    }
    if (!changes->is_array()) {
        return wrong_type("contentChanges", "an array", *changes);
    }
    out.content_changes.reserve(changes->size());
    for (std::size_t i = 0; i < changes->size(); ++i) {
        json& change = (*changes)[i];
        const std::string path = "contentChanges[" + std::to_string(i) + "]";
        TRY_ASSIGN(std::ignore, require_object(change, path));
        TextDocumentContentChangeEvent event;
        TRY_ASSIGN(event.range, optional_field(change, path, "range", read_range));
        TRY_ASSIGN(event.range_length, optional_field(change, path, "rangeLength", read_u32));
        TRY_ASSIGN(event.text, take_string(change, path, "text"));
        out.content_changes.push_back(std::move(event));
    }
    return out;
}

// A null or absent `text` leaves the text empty. Any other value must be a string, which is then
// moved out.
Decoded<DidSaveTextDocumentParams> decode_did_save_params(nlohmann::json&& params) {
    TRY_ASSIGN(std::ignore, require_object(params, "params"));
    DidSaveTextDocumentParams out;
    TRY_ASSIGN(out.text_document, field(params, "", "textDocument", read_identifier));
    if (optional_member(params, "text") != nullptr) {
        TRY_ASSIGN(out.text, take_string(params, "", "text"));
    }
    return out;
}

// Only the document identifier is read; other members are ignored.
Decoded<DidCloseTextDocumentParams> decode_did_close_params(const nlohmann::json& params) {
    TRY_ASSIGN(std::ignore, require_object(params, "params"));
    DidCloseTextDocumentParams out;
    TRY_ASSIGN(out.text_document, field(params, "", "textDocument", read_identifier));
    return out;
}

// The event `type` is read as any int32; values outside 1 to 3 are not rejected here. An empty
// `changes` array gives no events.
Decoded<DidChangeWatchedFilesParams>
decode_did_change_watched_files_params(const nlohmann::json& params) {
    TRY_ASSIGN(std::ignore, require_object(params, "params"));
    auto changes = required_member(params, "changes");
    if (!changes) {
        return corvex::unexpected(std::move(changes).error());
    }
    if (!(*changes)->is_array()) {
        return wrong_type("changes", "an array", **changes);
    }
    DidChangeWatchedFilesParams out;
    out.changes.reserve((*changes)->size());
    for (std::size_t i = 0; i < (*changes)->size(); ++i) {
        const json& change = (**changes)[i];
        const std::string path = "changes[" + std::to_string(i) + "]";
        TRY_ASSIGN(std::ignore, require_object(change, path));
        FileEvent event;
        TRY_ASSIGN(event.uri, field(change, path, "uri", read_uri));
        TRY_ASSIGN(event.type, field(change, path, "type", read_i32));
        out.changes.push_back(std::move(event));
    }
    return out;
}

// Hover params are exactly the shared position params.
Decoded<HoverParams> decode_hover_params(const nlohmann::json& params) {
    return read_position_params(params);
}

// `partialResultToken` is checked for type and then dropped, since the returned record has no
// place for it.
Decoded<DefinitionParams> decode_definition_params(const nlohmann::json& params) {
    TRY_ASSIGN(std::ignore, require_object(params, "params"));
    TRY_ASSIGN(std::ignore, optional_field(params, "", "partialResultToken", read_progress_token));
    return read_position_params(params);
}

// Highlight params are decoded by the same rules as definition params.
Decoded<DocumentHighlightParams> decode_document_highlight_params(const nlohmann::json& params) {
    return decode_definition_params(params);
}

// `read_position_params` has already checked that params is an object, so the extra members are
// read from a known object.
Decoded<CompletionParams> decode_completion_params(const nlohmann::json& params) {
    TextDocumentPositionParams base;
    TRY_ASSIGN(base, read_position_params(params));
    CompletionParams out;
    out.text_document = std::move(base.text_document);
    out.position = base.position;
    out.work_done_token = std::move(base.work_done_token);
    TRY_ASSIGN(out.partial_result_token,
               optional_field(params, "", "partialResultToken", read_progress_token));
    TRY_ASSIGN(out.context, optional_field(params, "", "context", read_completion_context));
    return out;
}

// Unlike completion, no `partialResultToken` is read; one that is present is ignored.
Decoded<SignatureHelpParams> decode_signature_help_params(const nlohmann::json& params) {
    TextDocumentPositionParams base;
    TRY_ASSIGN(base, read_position_params(params));
    SignatureHelpParams out;
    out.text_document = std::move(base.text_document);
    out.position = base.position;
    out.work_done_token = std::move(base.work_done_token);
    TRY_ASSIGN(out.context, optional_field(params, "", "context", read_signature_help_context));
    return out;
}

Decoded<DocumentSymbolParams> decode_document_symbol_params(const nlohmann::json& params) {
    return read_document_params(params);
}

Decoded<FoldingRangeParams> decode_folding_range_params(const nlohmann::json& params) {
    return read_document_params(params);
}

// `positions` is required and must be an array; an empty array is accepted and gives no positions.
// Each element is checked with a path such as "positions[3]".
Decoded<SelectionRangeParams> decode_selection_range_params(const nlohmann::json& params) {
    DocumentParams base;
    TRY_ASSIGN(base, read_document_params(params));
    SelectionRangeParams out;
    out.text_document = std::move(base.text_document);
    out.work_done_token = std::move(base.work_done_token);
    out.partial_result_token = std::move(base.partial_result_token);
    auto positions = required_member(params, "positions");
    if (!positions) {
        return corvex::unexpected(std::move(positions).error());
    }
    if (!(*positions)->is_array()) {
        return wrong_type("positions", "an array", **positions);
    }
    out.positions.reserve((*positions)->size());
    for (std::size_t i = 0; i < (*positions)->size(); ++i) {
        Position position;
        TRY_ASSIGN(position,
                   read_position((**positions)[i], "positions[" + std::to_string(i) + "]"));
        out.positions.push_back(position);
    }
    return out;
}

Decoded<TextDocumentIdentifier> decode_text_document_identifier(const nlohmann::json& params) {
    if (params.is_array()) {
        if (params.size() != 1) {
            return corvex::unexpected("invalid length " + std::to_string(params.size()) +
                                      ", expected an array of one URI");
        }
        TextDocumentIdentifier identifier;
        TRY_ASSIGN(identifier.uri, read_uri(params[0], "params[0]"));
        return identifier;
    }
    if (!params.is_object()) {
        return wrong_type("params", "an object or an array of one URI", params);
    }
    // With an empty path, member errors read "uri" with no prefix.
    return read_identifier(params, "");
}

#undef TRY_ASSIGN

// Moves every descendant into one flat vector. Each popped symbol has its children appended to
// `pending` and then reset, so destroying `last` finds no children and returns at once, and a
// deeply nested tree never recurses through destructors.
DocumentSymbol::~DocumentSymbol() {
    if (!children || children->empty()) {
        return;
    }
    // Flatten the tree so that no destructor sees a nested child.
    std::vector<DocumentSymbol> pending = std::move(*children);
    // The moved-from vector is dropped so this symbol's own members hold no children.
    children.reset();
    while (!pending.empty()) {
        DocumentSymbol last = std::move(pending.back());
        pending.pop_back();
        if (last.children) {
            for (DocumentSymbol& child : *last.children) {
                pending.push_back(std::move(child));
            }
            last.children.reset();
        }
    }
}

// Each step moves the next parent out before the link that owned it is released, so every
// destroyed link has no parent left and its destructor does no further work. A chain of any length
// is freed in this loop.
SelectionRange::~SelectionRange() {
    std::unique_ptr<SelectionRange> next = std::move(parent);
    while (next) {
        // Assigning to `next` destroys the previous link, whose `parent` was already moved out on
        // the right-hand side.
        next = std::move(next->parent);
    }
}

// Members are set in ascending key order, the order in which the JSON object holds and writes
// them.
nlohmann::json to_json(const Position& value) {
    json out = json::object();
    out["character"] = value.character;
    out["line"] = value.line;
    return out;
}

nlohmann::json to_json(const Range& value) {
    json out = json::object();
    out["end"] = to_json(value.end);
    out["start"] = to_json(value.start);
    return out;
}

nlohmann::json to_json(const Location& value) {
    json out = json::object();
    out["range"] = to_json(value.range);
    out["uri"] = value.uri;
    return out;
}

// Absent optional members are left out, and `message` and `range` are always written.
nlohmann::json to_json(const Diagnostic& value) {
    json out = json::object();
    if (value.code) {
        out["code"] = *value.code;
    }
    out["message"] = value.message;
    out["range"] = to_json(value.range);
    if (value.severity) {
        out["severity"] = *value.severity;
    }
    if (value.source) {
        out["source"] = *value.source;
    }
    return out;
}

namespace {

// The compact JSON text of a range, as `append_json` of a diagnostic writes it.
void append_json(std::string& out, const Range& value) {
    // Writes compact text by hand, with no spaces, as in
    // {"end":{"character":4,"line":0},"start":{"character":0,"line":0}}. Numbers are widened
    // before writing.
    const auto position = [&out](const Position& at) {
        out += R"({"character":)";
        corvex::json::append_json_number(out, std::uint64_t{at.character});
        out += R"(,"line":)";
        corvex::json::append_json_number(out, std::uint64_t{at.line});
        out += '}';
    };
    out += R"({"end":)";
    position(value.end);
    out += R"(,"start":)";
    position(value.start);
    out += '}';
}

} // namespace

// Members in ascending key order, as the JSON value would hold them.
void append_json(std::string& out, const Diagnostic& value) {
    // `code` carries its own trailing comma. Because `message` is always present, every later
    // member starts with a comma, so no comma is doubled or left trailing whichever optional
    // members are absent.
    out += '{';
    if (value.code) {
        out += R"("code":)";
        corvex::json::append_json_string(out, *value.code);
        out += ',';
    }
    out += R"("message":)";
    corvex::json::append_json_string(out, value.message);
    out += R"(,"range":)";
    append_json(out, value.range);
    if (value.severity) {
        out += R"(,"severity":)";
        corvex::json::append_json_number(out, std::int64_t{*value.severity});
    }
    if (value.source) {
        out += R"(,"source":)";
        corvex::json::append_json_string(out, *value.source);
    }
    out += '}';
}

// The JSON value of a publication; `version` is left out when absent.
nlohmann::json to_json(const PublishDiagnosticsParams& value) {
    json out = json::object();
    out["diagnostics"] = to_json_array(value.diagnostics);
    out["uri"] = value.uri;
    if (value.version) {
        out["version"] = *value.version;
    }
    return out;
}

namespace {

// At most the bytes of a diagnostic's JSON besides its code and message when
// neither needs escaping: names, punctuation, the source and the numbers.
constexpr std::size_t DIAGNOSTIC_ROOM = 176;
// Room for the params' own members besides the URI.
constexpr std::size_t PARAMS_ROOM = 64;

} // namespace

// The members in key order: "diagnostics", "uri", then "version" when there is one.
PublicationWriter::PublicationWriter(std::string_view uri, std::optional<std::int32_t> version,
                                     std::size_t diagnostics, std::size_t text_bytes)
    : uri_(uri), version_(version) {
    // The reservation is an estimate: for a 30-byte URI and 3 diagnostics with 120 text bytes it
    // is 64 + 30 + 528 + 120 = 742 bytes. Longer escaped text simply makes the string grow.
    out_.reserve(PARAMS_ROOM + uri.size() + diagnostics * DIAGNOSTIC_ROOM + text_bytes);
    // The diagnostics array is opened here and closed in `finish`, so every `append` must come
    // between the two.
    out_ += R"({"diagnostics":[)";
}

// `empty_` puts a comma before every diagnostic except the first.
void PublicationWriter::append(const Diagnostic& diagnostic) {
    if (!empty_) {
        out_ += ',';
    }
    empty_ = false;
    append_json(out_, diagnostic);
}

// The rvalue qualifier means a writer is finished once; its buffer is moved into the result.
std::string PublicationWriter::finish() && {
    out_ += R"(],"uri":)";
    corvex::json::append_json_string(out_, uri_);
    if (version_) {
        out_ += R"(,"version":)";
        corvex::json::append_json_number(out_, std::int64_t{*version_});
    }
    out_ += '}';
    return std::move(out_);
}

// Passing zero counts reserves only the params' room and the URI, and the string grows as
// diagnostics are written. An empty list gives {"diagnostics":[],"uri":…}.
std::string diagnostic_list_params(std::string_view uri, const std::vector<Diagnostic>& diagnostics,
                                   std::optional<std::int32_t> version) {
    PublicationWriter writer(uri, version, 0, 0);
    for (const Diagnostic& diagnostic : diagnostics) {
        writer.append(diagnostic);
    }
    return std::move(writer).finish();
}

// The markup kind is written as given, with no check that it is "markdown" or "plaintext".
nlohmann::json to_json(const Hover& value) {
    json contents = json::object();
    contents["kind"] = value.contents.kind;
    contents["value"] = value.contents.value;
    json out = json::object();
    out["contents"] = std::move(contents);
    if (value.range) {
        out["range"] = to_json(*value.range);
    }
    return out;
}

// `label` is always written; each absent optional member is left out. Documentation is written as
// a plain string, not as markup.
nlohmann::json to_json(const CompletionItem& value) {
    json out = json::object();
    if (value.detail) {
        out["detail"] = *value.detail;
    }
    if (value.documentation) {
        out["documentation"] = *value.documentation;
    }
    if (value.insert_text) {
        out["insertText"] = *value.insert_text;
    }
    if (value.kind) {
        out["kind"] = *value.kind;
    }
    out["label"] = value.label;
    return out;
}

// `signatures` is always written, even as an empty array; the active indexes appear only when set.
nlohmann::json to_json(const SignatureHelp& value) {
    json signatures = json::array();
    for (const SignatureInformation& signature : value.signatures) {
        json item = json::object();
        if (signature.documentation) {
            item["documentation"] = *signature.documentation;
        }
        item["label"] = signature.label;
        signatures.push_back(std::move(item));
    }
    json out = json::object();
    if (value.active_parameter) {
        out["activeParameter"] = *value.active_parameter;
    }
    if (value.active_signature) {
        out["activeSignature"] = *value.active_signature;
    }
    out["signatures"] = std::move(signatures);
    return out;
}

// Both lines are always written; character offsets, kind and collapsed text appear only when set.
nlohmann::json to_json(const FoldingRange& value) {
    json out = json::object();
    if (value.collapsed_text) {
        out["collapsedText"] = *value.collapsed_text;
    }
    if (value.end_character) {
        out["endCharacter"] = *value.end_character;
    }
    out["endLine"] = value.end_line;
    if (value.kind) {
        out["kind"] = *value.kind;
    }
    if (value.start_character) {
        out["startCharacter"] = *value.start_character;
    }
    out["startLine"] = value.start_line;
    return out;
}

// `frame` is not used after `push_back`, which may reallocate the stack. After a pop, the parent
// is reached again through `stack.back()`.
nlohmann::json to_json(const DocumentSymbol& value) {
    // Post-order walk with an explicit stack: a symbol's object is built once
    // all of its children's objects are.
    struct Frame {
        const DocumentSymbol* symbol;
        std::size_t next_child;
        json children;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{&value, 0, json::array()});
    while (true) {
        Frame& frame = stack.back();
        const DocumentSymbol& symbol = *frame.symbol;
        // `next_child` records which child to visit next, so each frame resumes where it stopped
        // when its child's object is finished.
        if (symbol.children && frame.next_child < symbol.children->size()) {
            const DocumentSymbol* child = &(*symbol.children)[frame.next_child++];
            stack.push_back(Frame{child, 0, json::array()});
            continue;
        }
        json out = json::object();
        // A symbol whose children are set but empty still gets "children": [], while unset
        // children leave the member out.
        if (symbol.children) {
            out["children"] = std::move(frame.children);
        }
        if (symbol.detail) {
            out["detail"] = *symbol.detail;
        }
        out["kind"] = symbol.kind;
        out["name"] = symbol.name;
        out["range"] = to_json(symbol.range);
        out["selectionRange"] = to_json(symbol.selection_range);
        stack.pop_back();
        if (stack.empty()) {
            return out;
        }
        stack.back().children.push_back(std::move(out));
    }
}

// The chain is collected innermost first and then built from the outermost parent inward: for
// a→b→c, c becomes {range}, then b {parent: c, range}, then a. Since `value` is always in the
// chain, the result is never null.
nlohmann::json to_json(const SelectionRange& value) {
    std::vector<const SelectionRange*> chain;
    for (const SelectionRange* link = &value; link != nullptr; link = link->parent.get()) {
        chain.push_back(link);
    }
    json out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        json link = json::object();
        if (!out.is_null()) {
            link["parent"] = std::move(out);
        }
        link["range"] = to_json((*it)->range);
        out = std::move(link);
    }
    return out;
}

// Kind is optional and left out when unset; the range is always written.
nlohmann::json to_json(const DocumentHighlight& value) {
    json out = json::object();
    if (value.kind) {
        out["kind"] = *value.kind;
    }
    out["range"] = to_json(value.range);
    return out;
}

} // namespace corvex::lsp
