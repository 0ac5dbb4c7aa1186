// The protocol's decoders and `uri_to_file_path` on arbitrary JSON: a decoder
// either names its failure or gives a record whose document URIs pass the URI
// check, and every path that a URI gives is absolute, valid UTF-8, and comes
// back unchanged from its own file URI.
#include "fuzz_support.h"

#include "corvex/util/utf8.h"
#include "jsonrpc_internal.h"
#include "protocol.h"
#include "transport.h"
#include "uri.h"

#include <vector>

namespace {

using corvex::fuzz::check;
using namespace corvex::lsp;
using namespace corvex::wire;
using nlohmann::json;

// On success the given URI must pass is_valid_uri; on failure the decoder must carry a non-empty
// error. Callers pass an empty string when decoding failed, and that string is read only on the
// success branch.
template <class T> void expect_decoded(const Decoded<T>& decoded, const std::string& uri) {
    if (decoded) {
        check(is_valid_uri(uri), "decoded a document URI that the URI check refuses");
    } else {
        check(!decoded.error().empty(), "decoder failed without a message");
    }
}

// Checks only the failure message; callers check the URIs of the decoded records themselves in
// their own success branch.
template <class T> void expect_failure_named(const Decoded<T>& decoded) {
    if (!decoded) {
        check(!decoded.error().empty(), "decoder failed without a message");
    }
}

// Round trip text to path to file URI to path. Text that uri_to_file_path refuses is simply
// skipped, so any string at all may be passed.
void check_uri(std::string_view text) {
    const auto path = uri_to_file_path(text);
    if (!path) {
        return;
    }
    check(path->is_absolute(), "a URI gave a relative path");
    check(corvex::util::is_valid_utf8(path->native()), "a URI gave a path that is not UTF-8");
    const auto uri = file_path_to_uri(*path);
    check(uri.has_value() && is_valid_uri(*uri), "a path's file URI does not parse");
    const auto again = uri_to_file_path(*uri);
    // Comparing native strings means the round trip must give back the exact same bytes, not just
    // an equivalent path.
    check(again.has_value() && again->native() == path->native(),
          "a path does not come back from its file URI");
}

// Every string and object key of `value`, walked without recursion.
void check_all_strings(const json& value) {
    // An explicit stack keeps deeply nested fuzz input from growing the call stack. Visiting order
    // does not matter, since each check stands alone.
    std::vector<const json*> stack{&value};
    while (!stack.empty()) {
        const json* current = stack.back();
        stack.pop_back();
        if (current->is_string()) {
            check_uri(current->get_ref<const std::string&>());
        } else if (current->is_object()) {
            for (auto it = current->begin(); it != current->end(); ++it) {
                // Keys are checked as well as values, because any JSON string may hold a URI.
                check_uri(it.key());
                stack.push_back(&it.value());
            }
        } else if (current->is_array()) {
            for (const json& element : *current) {
                stack.push_back(&element);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The raw input is checked as a URI even when it is not JSON.
    check_uri(text);
    // Parsing is iterative; copies of a value are not, so each decoder that
    // takes its params by value gets a fresh parse instead.
    const auto parse = [&] { return json::parse(text, nullptr, false); };
    // Refused JSON ends the run here, so every decoder below sees a parsed value.
    const json params = parse();
    if (params.is_discarded()) {
        return 0;
    }
    // Every string is checked before any decoder runs, whether or not a decoder later reads it.
    check_all_strings(params);

    if (auto open = decode_did_open_params(parse())) {
        check(is_valid_uri(open->text_document.uri), "didOpen with a bad URI");
    } else {
        expect_failure_named(open);
    }
    if (auto change = decode_did_change_params(parse())) {
        check(is_valid_uri(change->text_document.uri), "didChange with a bad URI");
    } else {
        expect_failure_named(change);
    }
    if (auto save = decode_did_save_params(parse())) {
        check(is_valid_uri(save->text_document.uri), "didSave with a bad URI");
    } else {
        expect_failure_named(save);
    }
    // These decoders are given the shared parse directly rather than a fresh one.
    if (auto close = decode_did_close_params(params)) {
        check(is_valid_uri(close->text_document.uri), "didClose with a bad URI");
    } else {
        expect_failure_named(close);
    }
    if (auto watched = decode_did_change_watched_files_params(params)) {
        for (const FileEvent& event : watched->changes) {
            check(is_valid_uri(event.uri), "watched file with a bad URI");
        }
    } else {
        expect_failure_named(watched);
    }
    // An initializer list needs one element type, so these three decoders return the same Decoded
    // type.
    for (const auto& decoded : {decode_hover_params(params), decode_definition_params(params),
                                decode_document_highlight_params(params)}) {
        expect_decoded(decoded, decoded ? decoded->text_document.uri : std::string());
    }
    const auto completion = decode_completion_params(params);
    expect_decoded(completion, completion ? completion->text_document.uri : std::string());
    const auto help = decode_signature_help_params(params);
    expect_decoded(help, help ? help->text_document.uri : std::string());
    // These two decoders also share one return type, so they go through the same loop.
    for (const auto& decoded :
         {decode_document_symbol_params(params), decode_folding_range_params(params)}) {
        expect_decoded(decoded, decoded ? decoded->text_document.uri : std::string());
    }
    const auto selection = decode_selection_range_params(params);
    expect_decoded(selection, selection ? selection->text_document.uri : std::string());
    const auto identifier = decode_text_document_identifier(params);
    expect_decoded(identifier, identifier ? identifier->uri : std::string());

    // The envelope decoder, on the same value.
    if (auto message = message_from_json(parse())) {
        check(!render_message(*message).empty(), "empty message rendering");
    }
    return 0;
}
