/*
 * Tests the protocol layer in both directions. Decoders turn JSON params into request records and
 * must report the exact member that fails. Encoders turn records back into JSON whose dump leaves
 * absent optional members out and sorts keys. Decoder checks go through error_of, which reduces
 * any decoder's result to its error text, so one table of cases can hold every decoder behind a
 * single std::function type. The deep symbol and selection-chain tests build nesting 100,000
 * levels deep and check that encoding and dumping it completes with the expected count of nested
 * members. The publication test compares the text writer diagnostic_list_params, byte for byte,
 * with building the JSON value and dumping it.
 */
#include "protocol.h"
#include "protocol_internal.h"

#include <functional>

#include <gtest/gtest.h>

#include "json_text.h"

namespace corvex::lsp {
namespace {

using nlohmann::json;

// Runs a decoder and gives its error text, or "" on success.
template <class Decode> std::string error_of(Decode decode, json params) {
    // The params are moved into the decoder. The result is tested for truthiness before error() is
    // read, so error() is only touched on a failed decode.
    auto result = decode(std::move(params));
    return result ? std::string() : result.error();
}

// These are the smallest valid textDocument and position objects, shared by many cases. POS
// decodes to Position{1, 2}, which the acceptance test compares against.
const json DOC = {{"uri", "file:///t/a.html"}};
const json POS = {{"line", 1}, {"character", 2}};

// Every decoder must name the member that failed as a backtick-quoted dotted path with array
// indices, e.g. `contentChanges[1].text` for the second change. The whole value is named `params`
// when it has the wrong shape, such as null, a bare string or an array where an object is needed.
TEST(Decoders, ReportTheOffendingMember) {
    using Decode = std::function<std::string(json)>;
    // Each lambda wraps one decoder in the same std::function signature, so cases for different
    // decoders fit in one array. Case keeps a reference to these locals, which live until the loop
    // ends.
    const Decode open = [](json p) { return error_of(decode_did_open_params, std::move(p)); };
    const Decode change = [](json p) { return error_of(decode_did_change_params, std::move(p)); };
    const Decode close = [](json p) { return error_of(decode_did_close_params, std::move(p)); };
    const Decode watched = [](json p) {
        return error_of(decode_did_change_watched_files_params, std::move(p));
    };
    const Decode hover = [](json p) { return error_of(decode_hover_params, std::move(p)); };
    const Decode completion = [](json p) {
        return error_of(decode_completion_params, std::move(p));
    };
    const Decode signature = [](json p) {
        return error_of(decode_signature_help_params, std::move(p));
    };
    const Decode selection = [](json p) {
        return error_of(decode_selection_range_params, std::move(p));
    };
    const Decode folding = [](json p) {
        return error_of(decode_folding_range_params, std::move(p));
    };
    const Decode identifier = [](json p) {
        return error_of(decode_text_document_identifier, std::move(p));
    };
    // item is a complete text document item. without and with take the object by value and return
    // a changed copy, so each broken variant is derived from item while item itself stays whole.
    const json item = {
        {"uri", "file:///t/a.html"}, {"languageId", "corvex"}, {"version", 1}, {"text", "x"}};
    const auto without = [](json object, const char* name) {
        object.erase(name);
        return object;
    };
    const auto with = [](json object, const char* name, json value) {
        object[name] = std::move(value);
        return object;
    };

    // When partial is set, the expected text only has to appear somewhere in the error, which pins
    // the member path without fixing the rest of the message. Missing-field cases compare the
    // whole text.
    struct Case {
        const char* what;
        const Decode& decode;
        json params;
        std::string error; // exact text, or a part of it when `partial`
        bool partial = false;
    } cases[] = {
        {"open: no textDocument", open, json::object(), "missing field `textDocument`"},
        {"open: no text", open, {{"textDocument", without(item, "text")}}, "missing field `text`"},
        {"open: version as text",
         open,
         {{"textDocument", with(item, "version", "1")}},
         "`textDocument.version`",
         true},
        {"open: version beyond 32 bits",
         open,
         {{"textDocument", with(item, "version", 4294967296)}},
         "`textDocument.version`",
         true},
        {"open: relative uri",
         open,
         {{"textDocument", with(item, "uri", "a.html")}},
         "invalid URI for `textDocument.uri`",
         true},
        {"open: params null", open, nullptr, "`params`", true},
        {"change: no contentChanges",
         change,
         {{"textDocument", {{"uri", "file:///a"}, {"version", 1}}}},
         "missing field `contentChanges`"},
        {"change: text not a string",
         change,
         {{"textDocument", {{"uri", "file:///a"}, {"version", 1}}},
          {"contentChanges", {{{"text", "ok"}}, {{"text", 5}}}}},
         "`contentChanges[1].text`",
         true},
        {"close: uri a number",
         close,
         {{"textDocument", {{"uri", 3}}}},
         "`textDocument.uri`",
         true},
        {"watched: no type",
         watched,
         {{"changes", {{{"uri", "file:///a"}}}}},
         "missing field `type`"},
        {"hover: no params", hover, nullptr, "`params`", true},
        {"hover: no position", hover, {{"textDocument", DOC}}, "missing field `position`"},
        {"hover: negative line",
         hover,
         {{"textDocument", DOC}, {"position", {{"line", -1}, {"character", 0}}}},
         "`position.line`",
         true},
        {"hover: fractional character",
         hover,
         {{"textDocument", DOC}, {"position", {{"line", 0}, {"character", 1.5}}}},
         "`position.character`",
         true},
        {"hover: uri with a space",
         hover,
         {{"textDocument", {{"uri", "file:///a b"}}}, {"position", POS}},
         "invalid URI",
         true},
        {"hover: token a boolean",
         hover,
         {{"textDocument", DOC}, {"position", POS}, {"workDoneToken", true}},
         "`workDoneToken`",
         true},
        {"completion: trigger kind as text",
         completion,
         {{"textDocument", DOC}, {"position", POS}, {"context", {{"triggerKind", "1"}}}},
         "`context.triggerKind`",
         true},
        {"signature help: no isRetrigger",
         signature,
         {{"textDocument", DOC}, {"position", POS}, {"context", {{"triggerKind", 1}}}},
         "missing field `isRetrigger`"},
        {"selection: positions an object",
         selection,
         {{"textDocument", DOC}, {"positions", POS}},
         "`positions`",
         true},
        {"selection: a position without character",
         selection,
         {{"textDocument", DOC}, {"positions", {POS, {{"line", 0}}}}},
         "missing field `character`"},
        {"folding: params an array", folding, json::array({DOC}), "`params`", true},
        {"identifier: empty array", identifier, json::array(), "invalid length 0", true},
        {"identifier: two elements",
         identifier,
         {"file:///a", "file:///b"},
         "invalid length 2",
         true},
        {"identifier: a bare string", identifier, "file:///a", "`params`", true},
        {"identifier: no uri", identifier, json::object(), "missing field `uri`"},
    };
    // For instance, the 'open: version beyond 32 bits' case passes 4294967296, one past the
    // largest unsigned 32-bit value, and only needs `textDocument.version` to appear in the error.
    for (const Case& c : cases) {
        const std::string error = c.decode(c.params);
        if (c.partial) {
            // The actual error is printed next to the case name, so a changed wording shows up
            // directly in the failure output.
            EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        } else {
            EXPECT_EQ(error, c.error) << c.what;
        }
    }
}

// A full record must decode even when it carries members the decoder does not know: an extra key
// inside one change and an unknown top-level member set to null.
TEST(Decoders, AcceptFullRecordsAndIgnoreUnknownMembers) {
    auto change = decode_did_change_params(
        {{"textDocument", {{"uri", "file:///a"}, {"version", -3}}},
         {"contentChanges",
          {{{"text", "one"}},
           {{"range", {{"start", POS}, {"end", POS}}}, {"rangeLength", 0}, {"text", "two"}},
           {{"text", "three"}, {"extra", {1, 2}}}}},
         {"unknown", nullptr}});
    // The three changes are a whole-text change, a ranged change with rangeLength, and one with an
    // unknown member. All three must be kept, in order.
    ASSERT_TRUE(change) << change.error();
    // A negative document version, -3, is accepted, unlike the negative line rejected for hover
    // positions.
    EXPECT_EQ(change->text_document.version, -3);
    ASSERT_EQ(change->content_changes.size(), 3u);
    EXPECT_EQ(change->content_changes[1].range, (Range{{1, 2}, {1, 2}}));
    EXPECT_EQ(change->content_changes.back().text, "three");

    // An explicit null text decodes as an absent optional, not as an error.
    auto save = decode_did_save_params({{"textDocument", DOC}, {"text", nullptr}});
    ASSERT_TRUE(save);
    EXPECT_FALSE(save->text.has_value());

    // Progress tokens may be a string ("w") or an integer (7) and both decode. A boolean token is
    // rejected in the table above.
    auto completion =
        decode_completion_params({{"textDocument", DOC},
                                  {"position", POS},
                                  {"workDoneToken", "w"},
                                  {"partialResultToken", 7},
                                  {"context", {{"triggerKind", 2}, {"triggerCharacter", "{"}}}});
    ASSERT_TRUE(completion) << completion.error();
    EXPECT_EQ(completion->position, (Position{1, 2}));
    EXPECT_EQ(completion->context->trigger_character, "{");

    // The identifier may be given positionally, as a one-element array holding the URI, or by
    // name. Both forms must yield the same uri, while arrays of length 0 or 2 fail with an invalid
    // length error.
    auto positional = decode_text_document_identifier(json::array({"file:///t/a.html"}));
    auto named = decode_text_document_identifier(DOC);
    ASSERT_TRUE(positional && named);
    EXPECT_EQ(positional->uri, named->uri);
}

TEST(Encoders, LeaveAbsentMembersOutAndSortKeys) {
    // The expected strings list keys alphabetically, whatever order the structs declare them in.
    // Members left as {} do not appear at all, so the bare and full variants of the same type pin
    // both rules.
    const Range range{{0, 1}, {2, 3}};
    struct Case {
        const char* what;
        json encoded;
        std::string expected;
    } cases[] = {
        {"bare diagnostic", to_json(Diagnostic{range, {}, {}, {}, "m"}),
         R"({"message":"m","range":{"end":{"character":3,"line":2},"start":{"character":1,"line":0}}})"},
        {"full diagnostic", to_json(Diagnostic{range, 1, "unknown-field", "corvex", "m"}),
         R"({"code":"unknown-field","message":"m","range":{"end":{"character":3,"line":2},"start":{"character":1,"line":0}},"severity":1,"source":"corvex"})"},
        {"publish without version", to_json(PublishDiagnosticsParams{"file:///a", {}, {}}),
         R"({"diagnostics":[],"uri":"file:///a"})"},
        {"publish with version", to_json(PublishDiagnosticsParams{"file:///a", {}, 4}),
         R"({"diagnostics":[],"uri":"file:///a","version":4})"},
        {"hover without range", to_json(Hover{{"markdown", "v"}, {}}),
         R"({"contents":{"kind":"markdown","value":"v"}})"},
        {"completion item", to_json(CompletionItem{"if", 14, "Corvex block", "d", "if "}),
         R"({"detail":"Corvex block","documentation":"d","insertText":"if ","kind":14,"label":"if"})"},
        {"bare completion item", to_json(CompletionItem{"x", {}, {}, {}, {}}), R"({"label":"x"})"},
        {"signature help", to_json(SignatureHelp{{{"lookup values index", "d"}}, 0, {}}),
         R"({"activeSignature":0,"signatures":[{"documentation":"d","label":"lookup values index"}]})"},
        {"folding range", to_json(FoldingRange{1, 9, 3, 0, "region", "if …"}),
         R"({"collapsedText":"if …","endCharacter":0,"endLine":3,"kind":"region","startCharacter":9,"startLine":1})"},
        {"highlight", to_json(DocumentHighlight{range, 1}),
         R"({"kind":1,"range":{"end":{"character":3,"line":2},"start":{"character":1,"line":0}}})"},
        {"location", to_json(Location{"file:///a.rs", range}),
         R"({"range":{"end":{"character":3,"line":2},"start":{"character":1,"line":0}},"uri":"file:///a.rs"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(corvex::json::dump_json(c.encoded), c.expected) << c.what;
    }
}

TEST(Encoders, NestedSymbolsKeepChildOrder) {
    DocumentSymbol inner;
    inner.name = "each";
    // Emplacing the optional children gives an empty vector, which encodes as []. A symbol that
    // never emplaces children has no children key at all, and that is the only difference between
    // inner and second.
    inner.children.emplace();
    DocumentSymbol second;
    second.name = "with";
    DocumentSymbol outer;
    outer.name = "if";
    outer.detail = "if a";
    outer.kind = 3;
    outer.children.emplace();
    outer.children->push_back(std::move(inner));
    outer.children->push_back(std::move(second));
    // The children must keep their insertion order, not be sorted by name.
    const json encoded = to_json(outer);
    EXPECT_EQ(encoded["detail"], "if a");
    ASSERT_EQ(encoded["children"].size(), 2u);
    EXPECT_EQ(encoded["children"][0]["name"], "each");
    EXPECT_EQ(encoded["children"][0]["children"], json::array());
    EXPECT_FALSE(encoded["children"][1].contains("children"));
}

// 100,000 levels: recursion over the nesting would exhaust the stack.
constexpr int DEEP = 100000;

// After each hit the search restarts one byte further on. The needles used here cannot overlap
// themselves, so the result is the number of nested objects written.
std::size_t count(const std::string& text, std::string_view needle) {
    std::size_t found = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++found;
    }
    return found;
}

// Symbols and selection chains are separate tests so that ctest runs them side by
// side: each is slow under the sanitizers.
TEST(Encoders, DeepSymbolsNeedNoRecursion) {
    DocumentSymbol symbol;
    symbol.name = "leaf";
    // The tree is built from the bottom up: each pass moves the current symbol into a fresh
    // parent. After DEEP - 1 passes there are DEEP levels, with the leaf at the bottom.
    for (int depth = 1; depth < DEEP; ++depth) {
        DocumentSymbol parent;
        parent.name = "each";
        parent.children.emplace();
        parent.children->push_back(std::move(symbol));
        symbol = std::move(parent);
    }
    const std::string symbols = corvex::json::dump_json(to_json(symbol));
    // Every level except the leaf emplaced a children array, so there are DEEP - 1 of them and
    // exactly one leaf name.
    EXPECT_EQ(count(symbols, R"("children":[)"), std::size_t(DEEP - 1));
    EXPECT_EQ(count(symbols, R"("name":"leaf")"), 1u);
}

TEST(Encoders, DeepSelectionChainsNeedNoRecursion) {
    std::unique_ptr<SelectionRange> chain;
    // Each new SelectionRange takes the previous chain as its parent. The outermost node therefore
    // has depth 99999, and the innermost has depth 0 and no parent.
    for (std::uint32_t depth = 0; depth < DEEP; ++depth) {
        chain = std::make_unique<SelectionRange>(Range{{0, depth}, {0, depth}}, std::move(chain));
    }
    const std::string ranges = corvex::json::dump_json(to_json(*chain));
    // DEEP nodes give DEEP - 1 parent links.
    EXPECT_EQ(count(ranges, R"("parent":)"), std::size_t(DEEP - 1));
    // Keys are sorted, so "parent" is written before "range" at every level. The outermost node's
    // range, character 99999, is therefore the last thing in the text.
    EXPECT_TRUE(ranges.ends_with(
        R"("range":{"end":{"character":99999,"line":0},"start":{"character":99999,"line":0}}})"));
}

// The publication's text writer against building the JSON value and dumping it.
TEST(Publication, WritesTheBytesOfTheJsonPath) {
    // The range mixes a character above 16 bits with the largest 32-bit line, 4294967295, so both
    // writers must format numbers alike at the edges.
    const Range range{{3, 70000}, {4294967295u, 0}};
    const auto error = [&](std::string message) {
        return Diagnostic{range, SEVERITY_ERROR, "unknown-field", "corvex", std::move(message)};
    };
    struct Case {
        std::string uri;
        std::vector<Diagnostic> diagnostics;
        std::optional<std::int32_t> version;
    };
    // The four cases cover an absent, a negative, the largest 32-bit and a zero version. They also
    // cover a URI with a percent escape and quotes, messages with quotes, backslashes, control
    // bytes, an embedded NUL and bytes above 0x7F, and diagnostics missing optional members. The
    // two writers must agree on escaping as well as on what they leave out.
    const Case cases[] = {
        {"file:///w/page.html", {}, std::nullopt},
        {"file:///w/page.html", {}, -7},
        {"file:///w/p%20\"q\".html",
         {
             error("plain"),
             error(""),
             error("quote \" and backslash \\ and slash /"),
             error("controls \b\f\n\r\t \x01\x1F \x7F"),
             error(std::string("nul \0 inside", 12)),
             error("caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80"),
             error("bad \xFF \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 cut \xE2\x82"),
         },
         2147483647},
        {"file:///w/page.html",
         {
             Diagnostic{range, SEVERITY_WARNING, std::nullopt, std::nullopt, "no code"},
             Diagnostic{{}, std::nullopt, "c\xFF", "s\n", "no severity"},
         },
         0},
    };
    for (const Case& c : cases) {
        // Both sides get the same uri, diagnostics and version, so any difference in the bytes
        // comes from the writers alone.
        EXPECT_EQ(diagnostic_list_params(c.uri, c.diagnostics, c.version),
                  corvex::json::dump_json(
                      to_json(PublishDiagnosticsParams{c.uri, c.diagnostics, c.version})))
            << c.diagnostics.size() << " diagnostics";
    }
}

} // namespace
} // namespace corvex::lsp
