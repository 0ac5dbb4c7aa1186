// A hostile editor: thousands of messages from a fixed seed, valid and odd
// mixed, through the real binary. Every request is answered exactly once with
// its id, the process stays up throughout, and it ends with status 0.
//
// Payloads that are not JSON stay out. The odd shapes go where the server must
// shrug them off: params that do not decode (a request gets -32602, a
// notification is dropped), unknown methods, reload params, unhandled
// notifications, responses, ignored members.
#include "lsp_client.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace corvex::server {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Each wait for a message, for a response and for the process to end gives up after this long.
constexpr auto TIMEOUT = 30s;
// Random steps after the fixed opening; about half of them send a request.
constexpr int MESSAGES = 2000;

// The same document under different case, percent-encoding, scheme and authority, plus a non-file
// scheme; uri() picks among them uniformly, so each is opened, changed and asked about many times
// over.
const std::vector<std::string> URIS = {
    "file:///stress/a.html",      "file:///stress/b%20c.html",
    "untitled:Untitled-1",        "file:///stress/A.HTML",
    "https://example.com/t.html", "file://localhost/stress/a.html",
    "file:///stress/%C3%A9.html", "file:///nowhere/never-opened.html",
};

// Requests that standard_params can build params for; foldingRange and documentSymbol take no
// position, and selectionRange takes a list of them.
const std::vector<std::string> STANDARD_METHODS = {
    "textDocument/hover",          "textDocument/completion",        "textDocument/definition",
    "textDocument/foldingRange",   "textDocument/signatureHelp",     "textDocument/documentSymbol",
    "textDocument/selectionRange", "textDocument/documentHighlight",
};

// Pieces that text() joins at random: template delimiters, block tags, whitespace and line breaks
// in several forms, multi-byte sequences and a NUL byte, so the text is seldom well formed.
const std::vector<std::string> FRAGMENTS = {
    "{{",
    "}}",
    "{{#if ",
    "{{/if}}",
    "{{#each ",
    "{{/each}}",
    "{{else}}",
    "{{#with ",
    " as |x|",
    "{{!-- ",
    " --}}",
    "{{{{raw}}}}",
    "{{{{/raw}}}}",
    "{{{",
    "}}}",
    "name",
    "this.a.b",
    "@index",
    "../x",
    "(lookup a 1)",
    "\"str",
    "\"",
    "format ",
    "\n",
    "\r\n",
    " ",
    "\t",
    "\xC3\xA9",
    "\xF0\x9F\x98\x80",
    "\xE2\x80\xA8",
    std::string(1, '\0'),
    "{{~",
    "~}}",
};

// Drives the client one message at a time, with all randomness from one generator; each request is
// followed by reading until its response, so every exchange is checked in the order it was sent.
class HostileEditor {
public:
    explicit HostileEditor(tools::LspClient& client) : client_(client) {}

    // A fixed seed repeats the same run every time; the output sequence of std::mt19937_64 is
    // fixed by the C++ standard.
    std::mt19937_64 random{20261214};

    // n must be above zero; every caller passes a non-empty size or a positive constant.
    std::uint64_t pick(std::uint64_t n) { return random() % n; }
    // chance(30) is true for 30 of the 100 values pick(100) can give.
    bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

    std::string uri() { return URIS[pick(URIS.size())]; }

    // Seven in ten texts join up to 59 fragments, possibly none; one in ten is empty, one in ten
    // nests up to 500 unclosed #if blocks, and one in ten is up to 5000 open braces.
    std::string text() {
        switch (pick(10)) {
        case 0:
            return "";
        case 1: { // deep nesting
            const std::size_t depth = 1 + pick(500);
            std::string out;
            for (std::size_t i = 0; i < depth; ++i) {
                out += "{{#if a}}";
            }
            return out + "{{x}}";
        }
        case 2: // many unclosed tags
            return std::string(1 + pick(5000), '{');
        default: {
            std::string out;
            const std::size_t parts = pick(60);
            for (std::size_t i = 0; i < parts; ++i) {
                out += FRAGMENTS[pick(FRAGMENTS.size())];
            }
            return out;
        }
        }
    }

    // Half the time a small value under 40, within the texts made here; otherwise the largest
    // 32-bit value or 32 random bits, far past any line or character.
    std::uint32_t coordinate() {
        switch (pick(4)) {
        case 0:
            return std::numeric_limits<std::uint32_t>::max();
        case 1:
            return static_cast<std::uint32_t>(random());
        default:
            return static_cast<std::uint32_t>(pick(40));
        }
    }

    json position() { return {{"line", coordinate()}, {"character", coordinate()}}; }

    // Any JSON value, for the places where the server must not look.
    json junk() {
        // Case 6 looks like request params but with members of the wrong type; case 7 nests arrays
        // 200 deep.
        switch (pick(8)) {
        case 0:
            return nullptr;
        case 1:
            return chance(50);
        case 2:
            return static_cast<std::int64_t>(random());
        case 3:
            return -1.5e300;
        case 4:
            return text();
        case 5:
            return json::array({junk_leaf(), junk_leaf(), json::array()});
        case 6:
            return {{"textDocument", junk_leaf()}, {"position", "nowhere"}};
        default:
            return json::parse(std::string(200, '[') + std::string(200, ']'));
        }
    }

    // Leaves never call junk(), so the nesting of junk values stays bounded.
    json junk_leaf() { return pick(2) == 0 ? json(-7) : json("\xE2\x80\xA8"); }

    // A fresh id of some kind: integers at the limits, strings odd and long.
    json id() {
        // serial_ grows with each call, so no two ids of the same kind are equal; at serial 3,
        // case 2 gives the largest int64 minus 3.
        ++serial_;
        switch (pick(6)) {
        case 0:
            return static_cast<std::int64_t>(serial_);
        case 1:
            return -static_cast<std::int64_t>(serial_);
        case 2:
            return std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(serial_);
        case 3:
            return std::numeric_limits<std::int64_t>::min() + static_cast<std::int64_t>(serial_);
        case 4:
            return std::to_string(serial_); // a string that looks like a number
        default:
            // A string with a quote, a line break and a multi-byte sequence, padded with up to 299
            // 'x's before the serial.
            return "id \xC3\xA9\n\"" + std::string(pick(300), 'x') + std::to_string(serial_);
        }
    }

    json standard_params(const std::string& method, const std::string& target) {
        // A member under textDocument that no request defines, holding junk, which the server has
        // to ignore.
        json params = {{"textDocument", {{"uri", target}, {"ignored", junk()}}}};
        if (method == "textDocument/selectionRange") {
            json positions = json::array();
            for (std::uint64_t i = pick(30); i > 0; --i) {
                positions.push_back(position());
            }
            params["positions"] = positions;
        } else if (method != "textDocument/foldingRange" &&
                   method != "textDocument/documentSymbol") {
            params["position"] = position();
        }
        // Optional members a client may send, which the server has to accept alongside the rest.
        if (chance(20)) {
            params["workDoneToken"] = chance(50) ? json(7) : json("token");
        }
        if (method == "textDocument/completion" && chance(50)) {
            params["context"] = {{"triggerKind", 2}, {"triggerCharacter", "."}};
        }
        if (method == "textDocument/signatureHelp" && chance(50)) {
            params["context"] = {{"triggerKind", 1}, {"isRetrigger", true}};
        }
        return params;
    }

    // `params` that no longer decode: replaced by a value that is not an
    // object, or with one of the `required` members (JSON pointers) removed or
    // of another type.
    json broken(json params, const std::vector<std::string>& required) {
        // A pointer such as "/position/line" names the member to break; its parent "/position" is
        // the object it is erased from.
        const json::json_pointer member(required[pick(required.size())]);
        switch (pick(3)) {
        case 0:
            // Either the params wrapped in an array or the number -7; neither is an object.
            return chance(50) ? json::array({params}) : json(-7);
        case 1:
            params[member.parent_pointer()].erase(member.back());
            return params;
        default:
            // A string becomes the number 7 and anything else the string "nowhere", so the type
            // always changes.
            params[member] = params[member].is_string() ? json(7) : json("nowhere");
            return params;
        }
    }

    // The members of a standard request's params that must decode.
    static std::vector<std::string> required_members(const std::string& method) {
        // Each pointer names a member that standard_params always builds for that method, so
        // broken() finds it before changing it.
        if (method == "textDocument/selectionRange") {
            return {"/textDocument/uri", "/positions"};
        }
        if (method == "textDocument/foldingRange" || method == "textDocument/documentSymbol") {
            return {"/textDocument", "/textDocument/uri"};
        }
        return {"/textDocument/uri", "/position", "/position/line"};
    }

    // One request; reads until its answer, checking everything read on the way.
    // Params that do not decode must get -32602.
    void request(const std::string& method, json params, bool undecodable = false) {
        const json id = this->id();
        // The dumped JSON is the key, so the string "5" and the number 5 count as different ids; a
        // repeated id would make the answer ambiguous, and the assertion stops the run.
        ASSERT_TRUE(ids_.insert(id.dump()).second);
        auto sent = client_.send_request(id, method, std::move(params));
        ASSERT_TRUE(sent) << sent.error();
        // Counted once sent, whether it is answered with a result or an error.
        ++requests;
        while (true) {
            auto message = client_.read_message(TIMEOUT);
            ASSERT_TRUE(message) << method << ": " << message.error();
            // Only messages with a method are notifications from the server, and diagnostics are
            // the only ones expected; they may arrive before the response.
            if (message->contains("method")) {
                EXPECT_EQ(message->value("method", ""), "textDocument/publishDiagnostics");
                ++publications;
                continue;
            }
            // Requests are handled in order: the first response must be this one's.
            ASSERT_EQ(message->value("id", json()), id) << method << " answered out of turn";
            // A response must carry exactly one of result and error.
            EXPECT_NE(message->contains("result"), message->contains("error")) << *message;
            if (message->contains("error")) {
                const int code = (*message)["error"].value("code", 0);
                // -32601 is JSON-RPC's method not found and -32602 invalid params; any other code
                // fails the run.
                EXPECT_TRUE(code == -32601 || code == -32602) << method << ": " << *message;
                EXPECT_TRUE(!undecodable || code == -32602) << method << ": " << *message;
            } else {
                // A result for params that do not decode would mean the server read them anyway.
                EXPECT_FALSE(undecodable) << method << " answered params that do not decode";
            }
            return;
        }
    }

    // Nothing is read here: notifications get no answer, and any publication they cause is read by
    // the next request.
    void notify(const std::string& method, json params) {
        auto sent = client_.send_notification(method, std::move(params));
        ASSERT_TRUE(sent) << sent.error();
    }

    void step() {
        const std::string target = uri();
        // Nineteen kinds: cases 0 to 12 are handled one by one and 13 to 18 all send a well-formed
        // standard request, so 10 of the 19 kinds send a request.
        switch (pick(19)) {
        case 0:
        case 1:
            // Either languageId at random; the version is 32 random bits, often negative once
            // cast.
            notify("textDocument/didOpen", {{"textDocument",
                                             {{"uri", target},
                                              {"languageId", chance(50) ? "corvex" : "plaintext"},
                                              {"version", static_cast<std::int32_t>(random())},
                                              {"text", text()}}}});
            break;
        case 2: {
            json changes = json::array();
            // Up to three changes, each with a range that may point far past the text; the version
            // is -1.
            for (std::uint64_t i = pick(4); i > 0; --i) {
                changes.push_back(
                    {{"text", text()}, {"range", {{"start", position()}, {"end", position()}}}});
            }
            notify("textDocument/didChange", {{"textDocument", {{"uri", target}, {"version", -1}}},
                                              {"contentChanges", changes}});
            break;
        }
        case 3:
            // A didSave carrying text alongside the document.
            notify("textDocument/didSave", {{"textDocument", {{"uri", target}}}, {"text", "x"}});
            break;
        case 4:
            notify("textDocument/didClose", {{"textDocument", {{"uri", target}}}});
            break;
        case 5:
            // One change of each LSP file change type, created, changed and deleted, one of them
            // on the target document itself.
            notify("workspace/didChangeWatchedFiles",
                   {{"changes",
                     {{{"uri", "file:///stress/Cargo.toml"}, {"type", 2}},
                      {{"uri", target}, {"type", 3}},
                      {{"uri", "file:///stress/src/lib.rs"}, {"type", 1}}}}});
            break;
        case 6: // notifications the server drops unread
            notify(chance(50) ? "$/cancelRequest" : "initialized", junk());
            break;
        case 7: { // responses from the editor, dropped unread
            // A null id three times in ten, otherwise a fresh id that no request uses.
            json response = {{"jsonrpc", "2.0"}, {"id", chance(30) ? json(nullptr) : id()}};
            if (chance(50)) {
                response["error"] = {{"code", -32603}, {"message", "editor failed"}};
            } else {
                response["result"] = junk();
            }
            auto sent = client_.send_json(response);
            ASSERT_TRUE(sent) << sent.error();
            break;
        }
        case 8: { // unknown methods, whatever their params
            // Includes a known method spelled with a different case, "initialize" after
            // initialization, and the empty name.
            static const std::vector<std::string> unknown = {
                "textDocument/Hover", "initialize", "textDocument/formatting", "", "corvex/",
                "$/setTrace"};
            request(unknown[pick(unknown.size())], junk());
            break;
        }
        case 9:
            // Any params, so either a result or one of the two allowed error codes passes.
            request("corvex/reloadProject", junk());
            break;
        case 10:
            // Params either as an object or as an array holding the URI.
            request(chance(50) ? "corvex/projectContexts" : "corvex/showGeneratedRust",
                    chance(50) ? json{{"uri", target}} : json::array({target}));
            break;
        case 11: {
            const std::string& method = STANDARD_METHODS[pick(STANDARD_METHODS.size())];
            // The true flag demands -32602 and nothing else.
            request(method, broken(standard_params(method, target), required_members(method)),
                    true);
            break;
        }
        case 12: { // handled notifications whose params do not decode, dropped
            const json document = {{"uri", target}, {"version", 1}};
            switch (pick(5)) {
            case 0:
                notify("textDocument/didOpen", broken({{"textDocument",
                                                        {{"uri", target},
                                                         {"languageId", "corvex"},
                                                         {"version", 1},
                                                         {"text", text()}}}},
                                                      {"/textDocument/uri", "/textDocument/text",
                                                       "/textDocument/version"}));
                break;
            case 1:
                notify("textDocument/didChange",
                       broken({{"textDocument", document},
                               {"contentChanges", json::array({{{"text", text()}}})}},
                              {"/textDocument/uri", "/contentChanges", "/contentChanges/0/text"}));
                break;
            case 2:
                notify("textDocument/didSave",
                       broken({{"textDocument", {{"uri", target}}}}, {"/textDocument/uri"}));
                break;
            case 3:
                notify("textDocument/didClose",
                       broken({{"textDocument", {{"uri", target}}}}, {"/textDocument/uri"}));
                break;
            default:
                notify("workspace/didChangeWatchedFiles",
                       broken({{"changes", json::array({{{"uri", target}, {"type", 2}}})}},
                              {"/changes", "/changes/0/uri", "/changes/0/type"}));
                break;
            }
            break;
        }
        default: {
            const std::string& method = STANDARD_METHODS[pick(STANDARD_METHODS.size())];
            request(method, standard_params(method, target));
            break;
        }
        }
    }

    // Public so the test can check the mix of traffic after the run.
    int requests = 0;
    int publications = 0;

private:
    tools::LspClient& client_;
    std::uint64_t serial_ = 0;
    // The dump of every id sent so far.
    std::set<std::string> ids_;
};

TEST(StressEndToEnd, HostileEditorFromAFixedSeed) {
    auto spawned = tools::LspClient::spawn(CORVEX_SERVER_BINARY);
    ASSERT_TRUE(spawned) << spawned.error();
    tools::LspClient& client = *spawned;
    // Initialize with an empty params object; the editor's integer ids are never 0, so this id
    // does not come back later.
    auto initialized = client.request(0, "initialize", json::object(), TIMEOUT);
    ASSERT_TRUE(initialized && initialized->contains("result"));
    ASSERT_TRUE(client.send_notification("initialized", json::object()));

    HostileEditor editor(client);
    // A large document early, with requests on it, then the random run.
    const std::string large = std::string(100000, 'x') + "{{#each items}}{{@index}}" +
                              std::string(20000, '{') + "\xF0\x9F\x98\x80";
    editor.notify(
        "textDocument/didOpen",
        {{"textDocument",
          {{"uri", URIS[0]}, {"languageId", "corvex"}, {"version", 1}, {"text", large}}}});
    for (const std::string& method : STANDARD_METHODS) {
        // One request of each standard kind on the large document, with positions from
        // coordinate().
        editor.request(method, editor.standard_params(method, URIS[0]));
        // An ASSERT inside request() only returns from that function; this check stops the test as
        // well.
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }
    for (int i = 0; i < MESSAGES; ++i) {
        editor.step();
        ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "at message " << i;
    }
    // With 10 of 19 step kinds sending a request, about 1050 of 2000 steps are expected to, so
    // more than 1000 should pass for this seed.
    EXPECT_GT(editor.requests, MESSAGES / 2);
    EXPECT_GT(editor.publications, MESSAGES / 10);

    auto shutdown = client.request("shutdown", "shutdown", nullptr, TIMEOUT);
    ASSERT_TRUE(shutdown) << shutdown.error();
    // The default "missing" tells an absent result apart from the null that a shutdown answer must
    // carry.
    EXPECT_EQ(shutdown->value("result", json("missing")), nullptr);
    ASSERT_TRUE(client.send_notification("exit"));
    auto ended = client.wait(TIMEOUT);
    ASSERT_TRUE(ended) << ended.error();
    // Exit status 0 after shutdown then exit, and nothing written to stderr during the whole run.
    EXPECT_EQ(ended->status, 0) << ended->stderr_text;
    EXPECT_EQ(ended->stderr_text, "");
}

} // namespace
} // namespace corvex::server
