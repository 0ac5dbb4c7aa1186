// End-to-end tests: the real binary over real pipes with Content-Length
// framing, and real Cargo workspaces in temporary folders.
#include "lsp_client.h"
#include "scratch.h"
#include "uri.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace corvex::server {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Bounds each request, message read and process wait that Session makes; the slow shutdown test
// waits this plus 20 seconds, so that a server giving up after about this long still ends inside
// the test's own wait.
constexpr auto TIMEOUT = 30s;
// The version is the build's own.
constexpr std::string_view BANNER = "corvex-language-server " CORVEX_VERSION "\n";

// A scratch folder that also names its files as URIs.
class TempDir : public ScratchDir {
public:
    // Folders are named from this prefix under the system temporary directory, so files left by a
    // crashed run can be told apart from other suites' folders.
    TempDir() : ScratchDir("corvex-e2e") {}
    // Built on the canonical folder path from ScratchDir, which is also the base the
    // project-context tests use when they compare the absolute `source` and `template` paths the
    // server reports.
    std::string uri(const std::string& name) const { return *lsp::file_path_to_uri(path() / name); }
};

// A minimal package; ReloadByRequest writes a broken manifest and then puts this text back to make
// loading succeed again.
constexpr std::string_view MANIFEST = R"([package]
name = "page"
version = "0.1.0"
edition = "2021"
)";

// One struct bound to templates/page.html with the fields name and items and
// the helper upper.
constexpr std::string_view PAGE_SOURCE = R"(
#[derive(WithCorvex)]
#[template(path = "templates/page.html", helpers = ["crate::text::upper"])]
pub struct Page {
    pub name: String,
    pub items: Vec<String>,
}
)";

// A Cargo package whose struct Page is bound to templates/page.html.
struct Workspace : TempDir {
    // Page binds templates/page.html; templates/other.html is empty and bound by no struct, which
    // is how tests get a template that only gets syntax checks.
    Workspace() {
        write("Cargo.toml", MANIFEST);
        write("src/lib.rs", PAGE_SOURCE);
        write("templates/page.html", "{{name}}");
        write("templates/other.html", "");
    }
    // Gives only rootUri; RootFromTheFirstWorkspaceFolderElseRootUri shows this is enough for the
    // project to load when workspaceFolders is absent.
    json init_params() const { return {{"rootUri", *lsp::file_path_to_uri(path())}}; }
};

// The {"textDocument": {"uri": ...}} shape used by didSave and didClose; taking its
// ["textDocument"] member gives the bare {"uri": ...} form that some custom requests accept.
json text_document(const std::string& uri) {
    return {{"textDocument", {{"uri", uri}}}};
}

// Full didOpen params; version defaults to 1, and tests that check published versions pass their
// own number.
json open_params(const std::string& uri, std::string_view text, int version = 1) {
    return {{"textDocument",
             {{"uri", uri}, {"languageId", "corvex"}, {"version", version}, {"text", text}}}};
}

// One spawned server and the editor's side of the conversation.
class Session {
public:
    // Runs the built server binary directly, with `options.args` as its arguments.
    explicit Session(util::SpawnOptions options = {})
        : Session(CORVEX_SERVER_BINARY, std::move(options)) {}

    // The server started through `program`, which runs it with `options.args`.
    Session(const std::filesystem::path& program, util::SpawnOptions options) {
        // A failed spawn becomes an exception, so the test stops at construction instead of going
        // on with no process.
        auto spawned = tools::LspClient::spawn(program, std::move(options));
        if (!spawned) {
            throw std::runtime_error(spawned.error());
        }
        // client_ is optional only because LspClient has to be built by spawn before it can be
        // stored; after this line it always holds a client.
        client_.emplace(std::move(*spawned));
    }

    // Raw access for steps Session does not wrap, such as sending unframed bytes, closing standard
    // input or sending a request without waiting for its answer.
    tools::LspClient& client() { return *client_; }

    // initialize (answered), then initialized; gives the initialize answer.
    json handshake(json params = json::object()) {
        // The answer is read before `initialized` is sent, keeping the order the server needs;
        // requests sent before initialize are rejected, as
        // InitializeAnswersWithTheCapabilitiesAfterRejectingEarlyRequests shows.
        json answer = request("initialize", std::move(params));
        notify("initialized", json::object());
        return answer;
    }

    // Integer ids count up from 1 and share next_id_ with the sentinel ids, so no two requests in
    // a session reuse an id.
    json request(std::string_view method, json params) {
        return request_with_id(next_id_++, method, std::move(params));
    }

    // Gives the whole response message, not only its result, so callers index ["result"] or
    // ["error"] themselves.
    json request_with_id(json id, std::string_view method, json params) {
        auto answer = client_->request(std::move(id), method, std::move(params), TIMEOUT);
        if (!answer) {
            // A failed exchange is a non-fatal failure; returning null lets the test go on and
            // report its other checks.
            ADD_FAILURE() << method << ": " << answer.error();
            return nullptr;
        }
        return *answer;
    }

    void notify(std::string_view method, json params) {
        auto sent = client_->send_notification(method, std::move(params));
        // An ASSERT inside a helper that returns void leaves only this helper, not the calling
        // test, so later steps still run after a failed send.
        ASSERT_TRUE(sent) << sent.error();
    }

    // Reads whatever comes next, whether a response or a server notification, so callers must read
    // every publication they cause or it will be seen by the next read.
    json next() {
        auto message = client_->read_message(TIMEOUT);
        if (!message) {
            ADD_FAILURE() << message.error();
            return nullptr;
        }
        return *message;
    }

    // The params of the next message, which must be a publication.
    json publication() {
        json message = next();
        // A non-publication here means the stream is out of step; the message is printed so the
        // stray one can be seen.
        EXPECT_EQ(message.value("method", ""), "textDocument/publishDiagnostics") << message;
        // An absent params member reads as null instead of throwing.
        return message.value("params", json());
    }

    // Checks that the server sent nothing since the last message read: the
    // next message is the answer to a request sent now.
    void expect_nothing_sent() {
        // A string id with a rising number never collides with the integer ids of `request`.
        const json id = "sentinel-" + std::to_string(next_id_++);
        // The method is unknown, so the server answers it with an error carrying this id; only the
        // id is checked.
        ASSERT_TRUE(client_->send_request(id, "test/sentinel", nullptr));
        const json message = next();
        // If the server had queued a publication or any other message, that message would be read
        // first and the id would not match; this relies on the server handling messages in the
        // order they arrive.
        EXPECT_EQ(message.value("id", json()), id) << "unexpected message: " << message;
    }

    // shutdown (answered with null), exit, and the end of the process.
    tools::ExitResult finish() {
        // A missing result reads as the string "missing", so a response with no result fails
        // instead of passing as null.
        EXPECT_EQ(request("shutdown", nullptr).value("result", json("missing")), nullptr);
        notify("exit", nullptr);
        return wait();
    }

    // The timeout is a parameter so the slow shutdown test can wait past the server's own exit
    // timer.
    tools::ExitResult wait(std::chrono::milliseconds timeout = TIMEOUT) {
        auto result = client_->wait(timeout);
        if (!result) {
            ADD_FAILURE() << result.error();
            // Status -1 marks a wait that did not end; the standard error text is still collected
            // for the failure message.
            return tools::ExitResult{-1, client_->stderr_text()};
        }
        return *result;
    }

private:
    std::optional<tools::LspClient> client_;
    int next_id_ = 1;
};

// A JSON text nesting `depth` arrays.
std::string nested_arrays(std::size_t depth) {
    // For example depth 3 gives "[[[]]]": 2 * depth characters, depth levels deep.
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string frame(std::string_view body) {
    // The length counts bytes of the body: frame("{}") gives "Content-Length: 2\r\n\r\n{}", and a
    // body with multi-byte UTF-8 counts each byte.
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::vector<std::string> codes_of(const json& publication) {
    std::vector<std::string> codes;
    // at() throws when diagnostics or a code is missing, so a publication without them fails the
    // test instead of giving an empty list.
    for (const json& diagnostic : publication.at("diagnostics")) {
        codes.push_back(diagnostic.at("code").get<std::string>());
    }
    return codes;
}

util::SpawnOptions with_args(std::vector<std::string> args) {
    util::SpawnOptions options;
    options.args = std::move(args);
    return options;
}

// ------------------------------------------------------------ entry point

TEST(ServerEntry, VersionBannerOnlyForAnExactFirstArgument) {
    // The banner is written without reading standard input, which stays open.
    Session banner(with_args({"--version", "ignored"}));
    // The process is waited for without a shutdown, exit or closed input, so it can only end by
    // printing the banner and leaving at once.
    EXPECT_EQ(banner.wait().status, 0);

    // The path is quoted for the shell run by popen, so spaces in the build path do not split it.
    const std::string command = std::string("'") + CORVEX_SERVER_BINARY + "' --version";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out(64, '\0');
    // One fread reads up to 64 bytes or to the end of output; the buffer is shrunk to what was
    // read, and a banner longer than 64 bytes would come out cut short and fail the comparison.
    out.resize(std::fread(out.data(), 1, out.size(), pipe));
    // pclose gives the shell's wait status, which is 0 only when the command exited with status 0.
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(out, BANNER);

    // A flag spelled with different case, or --version after another argument, does not print the
    // banner; the server runs a normal session instead.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--Version"}, {"serve", "--version"}}) {
        Session session(with_args(args));
        EXPECT_TRUE(session.handshake().contains("result")) << args.front();
        EXPECT_EQ(session.finish().status, 0);
    }
}

// The early request carries the string id "early", so the rejection's id form is also checked.
TEST(ServerEntry, InitializeAnswersWithTheCapabilitiesAfterRejectingEarlyRequests) {
    Session session;
    const json early = session.request_with_id("early", "textDocument/hover", json::object());
    // -32002 is the LSP code for a request received before the server is initialized.
    EXPECT_EQ(early["error"]["code"], -32002);
    EXPECT_TRUE(early["error"]["message"].get<std::string>().starts_with(
        "expected initialize request, got "));

    // After a rejected request the handshake still succeeds, so the rejection does not end or
    // poison the session.
    const json answer = session.handshake();
    const json expected = {
        {"capabilities",
         {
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
         }},
        {"serverInfo", {{"name", "corvex-language-server"}, {"version", CORVEX_VERSION}}},
    };
    // Whole-object equality, so any capability added or removed fails here; textDocumentSync 1 is
    // full sync, which is why didChange tests send whole texts.
    EXPECT_EQ(answer["result"], expected);
    const tools::ExitResult exit = session.finish();
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.stderr_text, "");
}

// Each case ends a session another way and states the exit status and the start of standard error
// it must give.
TEST(ServerEntry, EndsOfARun) {
    struct Case {
        std::string name;
        // A plain function pointer; the cases' lambdas capture nothing, so they convert to it.
        void (*end)(Session&);
        int status;
        std::string stderr_start;
    };
    const Case cases[] = {
        {"stdin closed", [](Session& s) { s.client().close_stdin(); }, 0, ""},
        {"exit without shutdown", [](Session& s) { s.notify("exit", nullptr); }, 0, ""},
        {"request after shutdown",
         [](Session& s) {
             EXPECT_EQ(s.request("shutdown", nullptr)["result"], nullptr);
             // Sent without waiting, because the check is that no answer ever comes.
             ASSERT_TRUE(s.client().send_request(9, "textDocument/hover", json::object()));
         },
         1, "corvex-language-server: unexpected message during shutdown: "},
        {"terabyte announced, then end of input",
         [](Session& s) {
             // Announces a 4,000,000,000,000-byte body, sends one byte of it and then closes
             // input; the server must end with status 1 and a message, not hang or crash.
             ASSERT_TRUE(s.client().send_raw("Content-Length: 4000000000000\r\n\r\n{"));
             s.client().close_stdin();
         },
         1, "corvex-language-server: "},
    };
    for (const Case& c : cases) {
        // Names the case in any failure, since all cases share the same checks.
        SCOPED_TRACE(c.name);
        Session session;
        session.handshake();
        c.end(session);
        const tools::ExitResult exit = session.wait();
        EXPECT_EQ(exit.status, c.status);
        // An empty expected start means standard error must be empty as a whole.
        if (c.stderr_start.empty()) {
            EXPECT_EQ(exit.stderr_text, "");
        } else {
            EXPECT_TRUE(exit.stderr_text.starts_with(c.stderr_start)) << exit.stderr_text;
            // The report must end with a newline, so it is a whole line.
            EXPECT_TRUE(exit.stderr_text.ends_with("\n")) << exit.stderr_text;
        }
        // Nothing answers the request that came after shutdown.
        EXPECT_FALSE(session.client().read_message(100ms).has_value());
    }
}

TEST(ServerEntry, SlowShutdownThenSilenceTimesOut) {
    // Runs only when the variable is exactly "1"; any other value or none skips the test.
    if (std::getenv("CORVEX_SLOW_TESTS") == nullptr ||
        std::string_view(std::getenv("CORVEX_SLOW_TESTS")) != "1") {
        GTEST_SKIP() << "waits 30 seconds; set CORVEX_SLOW_TESTS=1 (make test-slow)";
    }
    Session session;
    session.handshake();
    // Shutdown is answered but exit is never sent; the server must end by its own timer.
    EXPECT_EQ(session.request("shutdown", nullptr)["result"], nullptr);
    // Waits past TIMEOUT so the server's timer, not the test's, decides the end.
    const tools::ExitResult exit = session.wait(TIMEOUT + 20s);
    EXPECT_EQ(exit.status, 1);
    EXPECT_EQ(exit.stderr_text,
              "corvex-language-server: timed out waiting for exit notification\n");
}

// ------------------------------------------------------------ dispatch

TEST(ServerDispatch, ErrorAnswersEchoTheIdAndTheRunGoesOn) {
    // One session serves every case, so each error answer must leave the run able to take the next
    // request.
    Session session;
    session.handshake();
    struct Case {
        json id;
        std::string method;
        json params;
        int code;
        // Left empty where the message text is not fixed by these cases; the code is still
        // checked.
        std::string message; // empty: any message
    };
    // Method names match case-sensitively, a second initialize is an unknown method, params 1000
    // arrays deep are still read, and projectContexts rejects arrays with zero or two URIs.
    const Case cases[] = {
        {"a-string-id", "textDocument/Hover", json::object(), -32601, "method not found"},
        {7, "initialize", json::object(), -32601, "method not found"},
        {8, "no/such/method", json::parse(nested_arrays(1000)), -32601, "method not found"},
        {10, "corvex/projectContexts", json::array(), -32602, ""},
        {11, "corvex/projectContexts", json::array({"file:///a.html", "file:///b.html"}), -32602,
         ""},
        {12, "corvex/showGeneratedRust", json::object(), -32602, "missing field `uri`"},
        {13, "corvex/showGeneratedRust", {{"uri", "not a uri"}}, -32602, ""},
        {14, "corvex/showGeneratedRust", text_document("file:///never/opened.html")["textDocument"],
         -32602, "document is not open"},
        // Params that do not decode are answered, and the run goes on.
        {15, "textDocument/hover", nullptr, -32602, ""},
        {16, "textDocument/hover", text_document("file:///a.html"), -32602,
         "missing field `position`"},
        {17, "textDocument/completion", json::object(), -32602, "missing field `textDocument`"},
        {18,
         "textDocument/definition",
         {{"textDocument", {{"uri", "file:///a.html"}}},
          {"position", {{"line", -1}, {"character", 0}}}},
         -32602,
         ""},
    };
    for (const Case& c : cases) {
        // The id is dumped so string and integer ids show differently in a failure.
        SCOPED_TRACE(c.method + " " + c.id.dump());
        const json answer = session.request_with_id(c.id, c.method, c.params);
        // The error answer echoes the id exactly, string or integer.
        EXPECT_EQ(answer.value("id", json()), c.id);
        EXPECT_FALSE(answer.contains("result"));
        EXPECT_EQ(answer["error"]["code"], c.code);
        // No case gives extra error data, only a code and a message.
        EXPECT_FALSE(answer["error"].contains("data"));
        if (!c.message.empty()) {
            EXPECT_EQ(answer["error"]["message"], c.message);
        }
    }
    EXPECT_EQ(session.finish().status, 0);
}

TEST(ServerDispatch, DeeplyNestedMessagesAreAnsweredWithoutCrashing) {
    Session session;
    session.handshake();
    // 200,000 bytes of brackets, 100,000 levels deep.
    const std::string deep = nested_arrays(100'000);
    // The deep value sits in a member showGeneratedRust does not use, and the answer is the normal
    // not-open error, so the extra member is read past without harm.
    ASSERT_TRUE(session.client().send_raw(frame(
        R"({"jsonrpc":"2.0","id":1,"method":"corvex/showGeneratedRust","params":{"uri":"file:///x.html","deep":)" +
        deep + "}}")));
    EXPECT_EQ(session.next()["error"]["message"], "document is not open");
    // A notification with deep params gets no answer, so nothing is read for it.
    ASSERT_TRUE(session.client().send_raw(
        frame(R"({"jsonrpc":"2.0","method":"textDocument/didOpen","params":)" + deep + "}")));
    // An id that is a deep array is not a valid JSON-RPC id; only a clean end is required
    // afterwards.
    ASSERT_TRUE(session.client().send_raw(
        frame(R"({"jsonrpc":"2.0","id":)" + deep + R"(,"method":"no/such/method"})")));
    // Whatever the transport makes of a nested id, the process ends cleanly.
    session.client().close_stdin();
    const tools::ExitResult exit = session.wait();
    // Either status passes: the check is that the process ends by itself and does not crash.
    EXPECT_TRUE(exit.status == 0 || exit.status == 1) << exit.status << exit.stderr_text;
}

TEST(ServerDispatch, ReloadProjectAcceptsAnyParams) {
    Session session;
    session.handshake();
    // Null, an array, a string and an object are each accepted; false means no project was loaded.
    for (const json& params : {json(), json::array({1, 2}), json("text"), json::object()}) {
        EXPECT_EQ(session.request("corvex/reloadProject", params)["result"], false) << params;
    }
    const tools::ExitResult exit = session.finish();
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.stderr_text, ""); // no root: nothing is loaded or reported
}

// ------------------------------------------------------------ documents

TEST(ServerDocuments, NotificationRules) {
    Session session;
    session.handshake();
    // A URI outside any workspace, so only syntax findings are published for it.
    const std::string uri = "file:///tmp/corvex-e2e/unbound.html";

    // The opening version 3 must come back unchanged in the publication.
    session.notify("textDocument/didOpen", open_params(uri, "{{#if x}}", 3));
    json published = session.publication();
    EXPECT_EQ(published["uri"], uri);
    EXPECT_EQ(published["version"], 3);
    ASSERT_EQ(published["diagnostics"].size(), 1u);
    // The diagnostic is a zero-width range at character 9, the end of the 9-character text "{{#if
    // x}}".
    const json expected_diagnostic = {
        {"code", "unclosed-block"},
        {"message", "block `if` is missing `{{/if}}`"},
        {"range",
         {{"end", {{"character", 9}, {"line", 0}}}, {"start", {{"character", 9}, {"line", 0}}}}},
        {"severity", 1},
        {"source", "corvex"},
    };
    EXPECT_EQ(published["diagnostics"][0], expected_diagnostic);

    // No changes: nothing stored, nothing sent. Several: the last is the text.
    session.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", 4}}},
                                              {"contentChanges", json::array()}});
    // An empty contentChanges list stores nothing and publishes nothing.
    session.expect_nothing_sent();
    // Three whole-text changes in one notification: only the last, "ok {{x}}", is kept, as the
    // clean publication and the generated code show.
    session.notify(
        "textDocument/didChange",
        {{"textDocument", {{"uri", uri}, {"version", 5}}},
         {"contentChanges", {{{"text", "{{/a}}"}}, {{"text", "{{"}}, {{"text", "ok {{x}}"}}}}});
    published = session.publication();
    EXPECT_EQ(published["version"], 5);
    EXPECT_TRUE(published["diagnostics"].empty());
    // The array form of the params; {{x}} is written through AsDisplayHtml, and the literal "ok "
    // stays in the format string.
    EXPECT_EQ(
        session.request("corvex/showGeneratedRust", json::array({uri}))["result"],
        json({{"Ok",
               R"(write!(f, "ok {}", ::corvex::AsDisplayHtml::as_display_html(&self.x))?;)"}}));

    // Save publishes the stored text with the stored version; its text is not read.
    session.notify("textDocument/didSave", {{"textDocument", {{"uri", uri}}}, {"text", "{{"}});
    // The save's text "{{" would be an unclosed expression, yet the publication is clean and keeps
    // version 5, so the stored text is what gets checked.
    published = session.publication();
    EXPECT_EQ(published["version"], 5);
    EXPECT_TRUE(published["diagnostics"].empty());

    // A change for a URI that was never opened stores it.
    const std::string fresh = "file:///tmp/corvex-e2e/fresh.html";
    // A didChange on a URI never opened creates the document and publishes its findings.
    session.notify("textDocument/didChange", {{"textDocument", {{"uri", fresh}, {"version", 1}}},
                                              {"contentChanges", {{{"text", "{{"}}}}});
    EXPECT_EQ(codes_of(session.publication()), std::vector<std::string>{"unclosed-expression"});

    // Saving a URI that is not open sends nothing; a URI that differs only in
    // letter case is another document.
    session.notify("textDocument/didSave", text_document("file:///tmp/corvex-e2e/Fresh.html"));
    // Only the differently cased URI was saved, and it is not open, so nothing is published.
    session.expect_nothing_sent();

    // Closing clears, without a version, whether or not the URI was open.
    for (const std::string& closed : {fresh, std::string("file:///never/opened.html")}) {
        // Closing publishes an empty list with no version member, both for an open URI and for one
        // never opened.
        session.notify("textDocument/didClose", text_document(closed));
        published = session.publication();
        EXPECT_EQ(published, json({{"diagnostics", json::array()}, {"uri", closed}}));
    }
    // After close the document is gone, so generated code for it is refused.
    EXPECT_EQ(session.request("corvex/showGeneratedRust", json::array({fresh}))["error"]["message"],
              "document is not open");

    // Responses, other notifications and undecodable params change nothing.
    ASSERT_TRUE(session.client().send_json({{"jsonrpc", "2.0"}, {"id", 99}, {"result", nullptr}}));
    // Cancel, a repeated initialized and params that do not decode are all notifications that get
    // no answer and change no document.
    session.notify("$/cancelRequest", {{"id", 1}});
    session.notify("initialized", json::object());
    session.notify("textDocument/didOpen", json::object());
    // A URI that is not valid is dropped without a publication.
    session.notify("textDocument/didOpen", {{"textDocument", {{"uri", "bad uri"}}}});
    session.notify("textDocument/didClose", nullptr);
    session.expect_nothing_sent();

    const tools::ExitResult exit = session.finish();
    EXPECT_EQ(exit.status, 0);
    // None of the dropped messages writes to standard error.
    EXPECT_EQ(exit.stderr_text, "");
}

TEST(ServerDocuments, GeneratedRustOfTheUnsavedTextOrItsError) {
    // The workspace binds templates/page.html, so the edited text is compiled as Page's template.
    Workspace workspace;
    Session session;
    session.handshake(workspace.init_params());
    const std::string uri = workspace.uri("templates/page.html");
    session.notify("textDocument/didOpen", open_params(uri, "{{name}}"));
    // Each publication is read off so that the next read is the request's answer.
    session.publication();
    session.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", 2}}},
                                              {"contentChanges", {{{"text", "Hi {{{name}}}!"}}}}});
    session.publication();
    // Triple braces give the unescaped AsDisplay form of name, while double braces use
    // AsDisplayHtml; the text around it stays in the format string.
    EXPECT_EQ(
        session.request("corvex/showGeneratedRust", {{"uri", uri}})["result"],
        json({{"Ok", R"(write!(f, "Hi {}!", ::corvex::AsDisplay::as_display(&self.name))?;)"}}));

    // After the text is replaced with an unclosed block, the same request answers with an error
    // value, not a JSON-RPC error.
    session.notify("textDocument/didChange", {{"textDocument", {{"uri", uri}, {"version", 3}}},
                                              {"contentChanges", {{{"text", "{{#each items}}"}}}}});
    session.publication();
    // "{{#each items}}" is 15 bytes long, so the missing close is reported at bytes 15..15, the
    // end of the text.
    EXPECT_EQ(
        session.request("corvex/showGeneratedRust", {{"uri", uri}})["result"],
        json({{"Err", "block `each` is missing `{{/each}}` [unclosed-block] at bytes 15..15"}}));
    EXPECT_EQ(session.finish().status, 0);
}

// Bad text inside JSON strings is read with one U+FFFD per lone surrogate
// escape or bad byte, whichever reader takes the payload: the document is
// published, requests are answered, and the run ends cleanly.
TEST(ServerDocuments, TextThatIsNotCleanUtf8IsStoredWithReplacements) {
    Workspace workspace;
    Session session;
    session.handshake(workspace.init_params());
    const std::string uri = workspace.uri("templates/page.html");
    // The three-byte UTF-8 form of U+FFFD, as named in the comment above.
    const std::string R = "\xEF\xBF\xBD";
    const struct {
        const char* what;
        const char* method;
        std::string raw;      // the text as the payload writes it
        std::string expected; // the stored text before "{{title}}"
        // U+FFFD is one UTF-16 unit, so each case counts every replacement as one.
        int units;            // its length in UTF-16 code units
        bool fraction;        // a member with a fraction makes nlohmann read it
    } cases[] = {
        {"half a surrogate pair", "textDocument/didOpen", "a\\ud83d", "a" + R, 2, false},
        {"bytes that are not UTF-8", "textDocument/didChange", "caf\xC3\xA9\xE2\x82 \xFF",
         "caf\xC3\xA9" + R + R + " " + R, 8, false},
        {"both, read by nlohmann", "textDocument/didChange", "\\uDE00\xF5\\uD83D\\uDE00",
         R + R + "\xF0\x9F\x98\x80", 4, true},
    };
    int version = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++version;
        const std::string_view method = c.method;
        // The text goes in as a placeholder, because dump() would escape or refuse the raw bytes
        // and lone escapes that each case has to send as written.
        json params = method == "textDocument/didOpen"
                          ? open_params(uri, "@TEXT@", version)
                          : json{{"textDocument", {{"uri", uri}, {"version", version}}},
                                 {"contentChanges", {{{"text", "@TEXT@"}}}}};
        // Sets the extra fraction member that the struct's comment ties to which JSON reader takes
        // the payload.
        if (c.fraction) {
            params["weight"] = 0.5;
        }
        std::string payload =
            json{{"jsonrpc", "2.0"}, {"method", method}, {"params", params}}.dump();
        // Replaces the 6-character placeholder with the raw text and a field that Page lacks, so
        // every case gives one unknown-field finding placed after the bad text.
        payload.replace(payload.find("@TEXT@"), 6, c.raw + "{{title}}");
        ASSERT_TRUE(session.client().send_raw(frame(payload)));

        const json published = session.publication();
        EXPECT_EQ(published["version"], version);
        ASSERT_EQ(codes_of(published), std::vector<std::string>{"unknown-field"});
        // The range covers "title" inside the braces: start is the bad text's units plus the 2 of
        // "{{", end adds the 5 of "title".
        EXPECT_EQ(published["diagnostics"][0]["range"],
                  json({{"start", {{"line", 0}, {"character", c.units + 2}}},
                        {"end", {{"line", 0}, {"character", c.units + 7}}}}));
        // The stored text, replacements included, comes back as the literal part of the format
        // string.
        EXPECT_EQ(
            session.request("corvex/showGeneratedRust", {{"uri", uri}})["result"],
            json({{"Ok", "write!(f, \"" + c.expected +
                             "{}\", ::corvex::AsDisplayHtml::as_display_html(&self.title))?;"}}));
    }
    const tools::ExitResult exit = session.finish();
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.stderr_text, "");
}

// ------------------------------------------------------------ workspace

TEST(ServerWorkspace, SyntaxThenContextDiagnostics) {
    Workspace workspace;
    Session session;
    session.handshake(workspace.init_params());
    const std::string uri = workspace.uri("templates/page.html");
    // Three lines: a configured helper, an unknown helper with an unknown field, and blocks, the
    // last of which is never closed.
    const std::string text =
        "{{upper name}}\n{{shout title}}\n{{#each items}}{{x}}{{/each}}{{#if}}";
    session.notify("textDocument/didOpen", open_params(uri, text, 7));
    const json published = session.publication();
    EXPECT_EQ(published["version"], 7);
    // The two syntax codes come first and the two context codes after them, in this order.
    EXPECT_EQ(codes_of(published),
              (std::vector<std::string>{"invalid-helper-arguments", "unclosed-block",
                                        "unknown-helper", "unknown-field"}));
    const json& helper = published["diagnostics"][2];
    EXPECT_EQ(helper["message"], "helper `shout` is not built in or configured for this template");
    EXPECT_EQ(helper["range"], json({{"start", {{"line", 1}, {"character", 2}}},
                                     {"end", {{"line", 1}, {"character", 7}}}}));
    EXPECT_EQ(published["diagnostics"][3]["message"],
              "field `title` does not exist on any context associated with this template");

    // The same text in a file that no struct binds: syntax findings only.
    session.notify("textDocument/didOpen",
                   open_params(workspace.uri("templates/other.html"), text));
    // In a file no struct binds, the same text gives only the two syntax findings.
    EXPECT_EQ(codes_of(session.publication()),
              (std::vector<std::string>{"invalid-helper-arguments", "unclosed-block"}));
    EXPECT_EQ(session.finish().status, 0);
}

TEST(ServerWorkspace, ProjectContextsOfAFileOpenOrNot) {
    Workspace workspace;
    Session session;
    session.handshake(workspace.init_params());
    const std::string page = workspace.uri("templates/page.html");
    // Paths are absolute file paths, not URIs, and the field type is reported as "Vec" without its
    // type argument.
    const json expected = json::array({{
        {"fields",
         {{{"name", "name"},
           {"source", (workspace.path() / "src/lib.rs").string()},
           {"ty", "String"}},
          {{"name", "items"},
           {"source", (workspace.path() / "src/lib.rs").string()},
           {"ty", "Vec"}}}},
        {"helpers", {"crate::text::upper"}},
        {"name", "Page"},
        {"template", (workspace.path() / "templates/page.html").string()},
    }});
    // Both the object and the one-element array forms of the params give the same answer, and the
    // file need not be open.
    EXPECT_EQ(session.request("corvex/projectContexts", {{"uri", page}})["result"], expected);
    EXPECT_EQ(session.request("corvex/projectContexts", json::array({page}))["result"], expected);
    // An unbound template and a URI that is not a file both give an empty list, not an error.
    for (const std::string& uri :
         {workspace.uri("templates/other.html"), std::string("untitled:Untitled-1")}) {
        EXPECT_EQ(session.request("corvex/projectContexts", {{"uri", uri}})["result"],
                  json::array())
            << uri;
    }
    EXPECT_EQ(session.finish().status, 0);
}

// A bound struct declared in a file whose folder name is not UTF-8: its
// contexts cannot be written as JSON, which is an error answer, not the end.
TEST(ServerWorkspace, ProjectContextsThatCannotBeWrittenAreAnErrorAnswer) {
    Workspace workspace;
    // The folder name holds a byte that is not UTF-8, so the second struct's source path cannot be
    // written as a JSON string.
    workspace.write("src/bad\xff/page.rs", PAGE_SOURCE);
    Session session;
    session.handshake(workspace.init_params());
    const json answer =
        session.request("corvex/projectContexts", {{"uri", workspace.uri("templates/page.html")}});
    // -32603 is the JSON-RPC internal error code; the session goes on afterwards.
    EXPECT_EQ(answer["error"]["code"], -32603);
    EXPECT_EQ(answer["error"]["message"], "path contains invalid UTF-8 characters");
    // Loading succeeds; only writing the contexts failed.
    EXPECT_EQ(session.request("corvex/reloadProject", nullptr)["result"], true);
    EXPECT_EQ(session.finish().status, 0);
}

TEST(ServerWorkspace, RootFromTheFirstWorkspaceFolderElseRootUri) {
    Workspace workspace;
    const std::string page = workspace.uri("templates/page.html");
    const std::string root = *lsp::file_path_to_uri(workspace.path());
    struct Case {
        json params;
        bool loaded;
    };
    // Only the first workspace folder is tried: a first folder that is not a file URI falls back
    // to rootUri, not to the second folder; a null folder list also uses rootUri, and rootPath
    // alone loads nothing.
    const Case cases[] = {
        {{{"workspaceFolders", {{{"uri", root}, {"name", "w"}}}}}, true},
        {{{"workspaceFolders", {{{"uri", "https://example.com/w"}}, {{"uri", root}}}},
          {"rootUri", root}},
         true},
        {{{"workspaceFolders", {{{"uri", "https://example.com/w"}}, {{"uri", root}}}}}, false},
        {{{"workspaceFolders", nullptr}, {"rootUri", root}}, true},
        {{{"rootPath", workspace.path().string()}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        Session session;
        session.handshake(c.params);
        // Page's one context is found only when the project loaded.
        EXPECT_EQ(session.request("corvex/projectContexts", {{"uri", page}})["result"].size(),
                  c.loaded ? 1u : 0u);
        // A reload from the same root succeeds exactly when the first load did.
        EXPECT_EQ(session.request("corvex/reloadProject", nullptr)["result"], c.loaded);
        EXPECT_EQ(session.finish().status, 0);
    }
}

TEST(ServerWorkspace, ReloadByRequest) {
    Workspace workspace;
    Session session;
    session.handshake(workspace.init_params());
    const std::string page = workspace.uri("templates/page.html");
    const std::string other = workspace.uri("templates/other.html");
    session.notify("textDocument/didOpen", open_params(page, "{{title}}"));
    // title is not yet a field of Page, so the first index reports it.
    EXPECT_EQ(codes_of(session.publication()), std::vector<std::string>{"unknown-field"});
    session.notify("textDocument/didOpen", open_params(other, "{{"));
    session.publication();

    // A broken manifest: false, one standard-error line, nothing published,
    // and the old index stays in use.
    workspace.write("Cargo.toml", "[package\n");
    // The broken manifest makes the reload answer false with no publication.
    EXPECT_EQ(session.request("corvex/reloadProject", nullptr)["result"], false);
    // The old index still answers with Page's context.
    EXPECT_EQ(session.request("corvex/projectContexts", {{"uri", page}})["result"].size(), 1u);

    // Fixed, with the field added: every open document is published again
    // before the answer true.
    workspace.write("Cargo.toml", MANIFEST);
    // A zero-length replace inserts the title field just before `pub name`.
    workspace.write(
        "src/lib.rs",
        std::string(PAGE_SOURCE).replace(PAGE_SOURCE.find("pub name"), 0, "pub title: String,\n"));
    // Sent without waiting, because the publications come before the answer and must be read
    // first.
    ASSERT_TRUE(session.client().send_request("reload", "corvex/reloadProject", nullptr));
    std::vector<std::string> republished;
    // The two open documents may be published in either order, so their URIs are sorted before
    // comparing.
    for (int i = 0; i < 2; ++i) {
        const json published = session.publication();
        republished.push_back(published["uri"]);
        if (published["uri"] == page) {
            // With title now declared, page.html has no findings; other.html keeps its syntax
            // error.
            EXPECT_TRUE(published["diagnostics"].empty()) << published;
        }
    }
    std::sort(republished.begin(), republished.end());
    EXPECT_EQ(republished, (std::vector<std::string>{other, page}));
    // The answer arrives only after both publications.
    EXPECT_EQ(session.next(), json({{"id", "reload"}, {"jsonrpc", "2.0"}, {"result", true}}));

    const tools::ExitResult exit = session.finish();
    EXPECT_EQ(exit.status, 0);
    EXPECT_TRUE(exit.stderr_text.starts_with(
        "corvex-language-server: project reload failed: cargo metadata failed: "))
        << exit.stderr_text;
    // One report for the one failed reload (Cargo's own message may span lines).
    EXPECT_EQ(exit.stderr_text.find("corvex-language-server:", 1), std::string::npos);
}

// An editor may start the server with SIGCHLD ignored, which survives `exec`; the
// reload still learns how cargo ended and reports cargo's own message.
TEST(ServerWorkspace, ReloadWithSigchldIgnoredReportsCargosOwnMessage) {
    TempDir folder; // no Cargo.toml
    util::SpawnOptions options;
    // env starts the server with SIGCHLD ignored, which the process keeps across exec.
    options.args = {"--ignore-signal=CHLD", CORVEX_SERVER_BINARY};
    // The program is env, which then runs the server binary named in the arguments.
    Session session("/usr/bin/env", std::move(options));
    session.handshake({{"rootUri", *lsp::file_path_to_uri(folder.path())}});
    // The folder has no manifest, so cargo fails and the reload answers false.
    EXPECT_EQ(session.request("corvex/reloadProject", nullptr)["result"], false);
    const tools::ExitResult exit = session.finish();
    EXPECT_EQ(exit.status, 0);
    EXPECT_TRUE(exit.stderr_text.starts_with(
        "corvex-language-server: project reload failed: cargo metadata failed: "
        "`cargo metadata` exited with an error: "))
        << exit.stderr_text;
    // Cargo's own message names the missing manifest, so its output reached the report.
    EXPECT_NE(exit.stderr_text.find("Cargo.toml"), std::string::npos) << exit.stderr_text;
}

TEST(ServerWorkspace, ReloadByWatchedFiles) {
    Workspace workspace;
    Session session;
    session.handshake(workspace.init_params());
    const std::string page = workspace.uri("templates/page.html");
    session.notify("textDocument/didOpen", open_params(page, "{{title}}"));
    EXPECT_EQ(codes_of(session.publication()), std::vector<std::string>{"unknown-field"});
    // Builds a change list where every entry is type 2, a changed file in LSP.
    const auto changes = [](std::vector<std::string> uris) {
        json list = json::array();
        for (const std::string& uri : uris) {
            list.push_back({{"uri", uri}, {"type", 2}});
        }
        return json{{"changes", list}};
    };

    // No trigger among these names: nothing happens.
    session.notify("workspace/didChangeWatchedFiles",
                   changes({workspace.uri("cargo.toml"), workspace.uri("Cargo.TOML"),
                            workspace.uri("src/a.RS"), workspace.uri("src/.rs"),
                            workspace.uri("notes.txt"), "untitled:x.rs"}));
    // Names match by case, a bare ".rs" is not a Rust source, a text file does nothing and a
    // non-file URI is ignored, so none of these start a reload.
    session.expect_nothing_sent();

    // A text file, a Rust source and the manifest: one reload, one publication.
    workspace.write(
        "src/lib.rs",
        std::string(PAGE_SOURCE).replace(PAGE_SOURCE.find("pub name"), 0, "pub title: String,\n"));
    // One notification with a text file, a Rust source and the manifest gives a single reload and
    // a single publication of the open page.
    session.notify("workspace/didChangeWatchedFiles",
                   changes({workspace.uri("notes.txt"), workspace.uri("src/lib.rs"),
                            workspace.uri("Cargo.toml")}));
    // The reloaded index has title, so the page is now clean.
    EXPECT_TRUE(session.publication()["diagnostics"].empty());
    session.expect_nothing_sent();

    // A failed load still publishes every open document, from the old index.
    workspace.write("Cargo.toml", "[package\n");
    // Cargo.lock alone triggers the reload; the untitled URI is skipped.
    session.notify("workspace/didChangeWatchedFiles",
                   changes({"untitled:y", workspace.uri("Cargo.lock")}));
    // The load fails on the broken manifest, yet the page is published again from the old index,
    // where title exists.
    EXPECT_TRUE(session.publication()["diagnostics"].empty());
    session.expect_nothing_sent();

    const tools::ExitResult exit = session.finish();
    EXPECT_EQ(exit.status, 0);
    // The failed reload is reported on standard error, while the process still exits with status
    // 0.
    EXPECT_TRUE(exit.stderr_text.starts_with("corvex-language-server: project reload failed: "))
        << exit.stderr_text;
}

// With no root, no load is tried, yet a watched manifest change still republishes open documents
// and writes nothing to standard error.
TEST(ServerWorkspace, WatchedFilesWithoutRootStillRepublish) {
    Session session;
    session.handshake();
    const std::string uri = "file:///tmp/corvex-e2e/t.html";
    session.notify("textDocument/didOpen", open_params(uri, "{{x}}"));
    session.publication();
    session.notify("workspace/didChangeWatchedFiles",
                   {{"changes", {{{"uri", "file:///tmp/corvex-e2e/Cargo.toml"}, {"type", 1}}}}});
    EXPECT_EQ(session.publication()["uri"], uri);
    const tools::ExitResult exit = session.finish();
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.stderr_text, "");
}

// A failed cargo run during initialize writes nothing to standard error, unlike a failed reload
// later.
TEST(ServerWorkspace, CargoFailingAtStartUpIsSilent) {
    TempDir folder; // no Cargo.toml: cargo metadata fails
    Session session;
    session.handshake({{"rootUri", *lsp::file_path_to_uri(folder.path())}});
    session.notify("textDocument/didOpen", open_params(folder.uri("a.html"), "{{title}}{{"));
    // With no index, the unknown field is not reported; only the syntax finding from the trailing
    // "{{" is.
    EXPECT_EQ(codes_of(session.publication()), std::vector<std::string>{"unclosed-expression"});
    const tools::ExitResult exit = session.finish();
    EXPECT_EQ(exit.status, 0);
    EXPECT_EQ(exit.stderr_text, "");
}

} // namespace
} // namespace corvex::server
