// The server's frame around the features: requests answered through the
// request table, and the bytes of a publication.
#include "bound_contexts.h"
#include "server_internal.h"

#include "corvex/syntax.h"
#include "cursor_marker.h"
#include "diagnostics.h"
#include "diagnostics_internal.h"
#include "jsonrpc.h"
#include "names.h"
#include "positions_internal.h"
#include "protocol_internal.h"
#include "scratch.h"
#include "uri.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvex::server {
namespace {

namespace fs = std::filesystem;

// Completion answers list these built-in helpers ahead of any name from the bound context, so the
// tests below find the context's items starting at this index.
constexpr std::size_t BUILTIN_COUNT = features::BLOCK_HELPERS.size() + features::HELPERS.size();

// Runs `handler` with a sender and gives the one message it sent, or none.
template <class Handler> std::optional<wire::Message> capture_message(Handler handler) {
    // The handler runs on a worker while this thread waits in recv for the first message; anything
    // sent after that one is never read, and the Status the handler returns is discarded.
    auto [sender, receiver] = wire::make_channel<wire::Message>();
    std::thread worker([&handler, out = std::move(sender)]() mutable { (void)handler(out); });
    std::optional<wire::Message> message = receiver.recv();
    // The worker holds `handler` by reference, so it must finish before this frame ends; joining
    // also keeps the std::thread from being destroyed while still joinable.
    worker.join();
    return message;
}

// Gives each test its own scratch directory, where the Rust sources that context fields point at
// are written.
class Requests : public ::testing::Test {
protected:
    fs::path write(const std::string& name, std::string_view content) {
        return scratch_.write(name, content);
    }

    ScratchDir scratch_{"corvex-requests"};
};

// Answers `request` through the server's request table, with `documents` open
// and `project` loaded; the one response goes to `sender`.
Status answer(wire::Sender<wire::Message>& sender, const DocumentStore& documents,
              const project::ProjectIndex& project, wire::Request request) {
    // A fresh ServerState per call: the document store and project index are assigned in, so
    // nothing one request does is seen by the next. The caller's sender is moved out and cannot be
    // used again.
    ServerState state;
    state.connection.sender = std::move(sender);
    state.documents = documents;
    state.project = project;
    return handle_request(state, std::move(request));
}

// The request as the server's table answers it, with `uri` at `position`.
std::optional<wire::Message> completion_request(const DocumentStore& documents,
                                                project::ProjectIndex& project, wire::RequestId id,
                                                std::string_view uri, lsp::Position position) {
    // Positions go as LSP line and character, both zero-based.
    const nlohmann::json params = {
        {"textDocument", {{"uri", uri}}},
        {"position", {{"line", position.line}, {"character", position.character}}}};
    return capture_message([&](wire::Sender<wire::Message>& sender) {
        return answer(sender, documents, project,
                      wire::Request{std::move(id), "textDocument/completion", params});
    });
}

TEST_F(Requests, CompletionAnswersTheItemsOrDocumentNotOpen) {
    DocumentStore documents;
    replace_document(documents, "file:///nowhere/t.html", "{{#with a}}{{/with}}", 1);
    project::TemplateContext page = project::context("Page", {{"title", "String"}}, {});
    // The context is found for the document through this path, which is the path part of the URI
    // opened above.
    page.template_path = "/nowhere/t.html";
    project::ProjectIndex project;
    project.add(page);

    // Character 11 is just past "{{#with a}}", so the cursor sits between the block's open and
    // close tags.
    auto answered = completion_request(documents, project, wire::RequestId{"c1"},
                                       "file:///nowhere/t.html", lsp::Position{0, 11});
    ASSERT_TRUE(answered.has_value());
    const auto& response = std::get<wire::Response>(*answered);
    EXPECT_EQ(response.id, wire::RequestId{"c1"});
    EXPECT_FALSE(response.error.has_value());
    ASSERT_TRUE(response.result.is_array());
    // The built-ins, then "this", then the context's one field "title": two context items in all.
    ASSERT_EQ(response.result.size(), BUILTIN_COUNT + 2);
    EXPECT_EQ(response.result[BUILTIN_COUNT]["label"], "this");
    EXPECT_EQ(response.result[BUILTIN_COUNT + 1]["label"], "title");

    // This URI differs from the open one only in the case of its file name, and it counts as not
    // open; the integer id 7 must come back as an integer, with JSON-RPC's invalid-params code.
    auto refused = completion_request(documents, project, wire::RequestId{std::int64_t{7}},
                                      "file:///nowhere/T.html", lsp::Position{0, 0});
    ASSERT_TRUE(refused.has_value());
    const auto& error = std::get<wire::Response>(*refused);
    EXPECT_EQ(error.id, wire::RequestId{std::int64_t{7}});
    ASSERT_TRUE(error.error.has_value());
    EXPECT_EQ(error.error->code, -32602);
    EXPECT_EQ(error.error->message, "document is not open");
}

TEST_F(Requests, DefinitionAnswersTheFirstContextsFieldOrNull) {
    const fs::path first = write("first.rs", "struct First {\n    id: u64,\n}");
    const fs::path second = write("second.rs", "struct Second { other: u8, id: u8 }");
    // Two contexts bound to the same template: "Second" with `other` from second.rs, and "First"
    // with `id` from first.rs.
    std::vector<project::TemplateContext> contexts(2);
    contexts[0].name = "Second";
    contexts[0].fields = {{"other", "u8", second}};
    contexts[1].name = "First";
    contexts[1].fields = {{"id", "u64", first}};
    // A third context, a copy of "First" whose `id` points at second.rs; a definition on `id` must
    // still name first.rs, the source in the first context that has the field.
    contexts.push_back(contexts[1]);
    contexts[2].fields[0].source = second;
    project::ProjectIndex project;
    for (project::TemplateContext& context : contexts) {
        context.template_path = "/nowhere/t.html";
        project.add(context);
    }

    DocumentStore documents;
    replace_document(documents, "file:///nowhere/t.html", "{{id}} {{other.x}} {{nothing}}", 1);
    // The request as the server's table answers it.
    const auto request = [&](wire::RequestId id, std::string_view uri, std::uint32_t character) {
        const nlohmann::json params = {{"textDocument", {{"uri", uri}}},
                                       {"position", {{"line", 0}, {"character", character}}}};
        return capture_message([&](wire::Sender<wire::Message>& sender) {
            return answer(sender, documents, project,
                          wire::Request{std::move(id), "textDocument/definition", params});
        });
    };
    auto result_at = [&](std::uint32_t character) {
        auto message =
            request(wire::RequestId{std::int64_t{1}}, "file:///nowhere/t.html", character);
        EXPECT_TRUE(message.has_value());
        const auto& response = std::get<wire::Response>(*message);
        EXPECT_FALSE(response.error.has_value());
        return response.result;
    };
    EXPECT_EQ(result_at(3),
              nlohmann::json::parse(R"({"range": {
        "start": {"line": 1, "character": 4}, "end": {"line": 1, "character": 6}}, "uri": )" +
                                    nlohmann::json(*lsp::file_path_to_uri(first)).dump() + "}"));
    // Character 10 falls in `other`, which only the context from second.rs declares.
    EXPECT_EQ(result_at(10)["uri"], *lsp::file_path_to_uri(second));
    // Character 22 falls in `nothing`, a field of no context; character 6 is the space between two
    // tags.
    EXPECT_TRUE(result_at(22).is_null());
    EXPECT_TRUE(result_at(6).is_null());

    // ".htm" names no open document.
    auto refused = request(wire::RequestId{"d"}, "file:///nowhere/t.htm", 3);
    ASSERT_TRUE(refused.has_value());
    const auto& error = std::get<wire::Response>(*refused);
    ASSERT_TRUE(error.error.has_value());
    EXPECT_EQ(error.error->code, -32602);
    EXPECT_EQ(error.error->message, "document is not open");
}

// Hover and go-to-definition name a bound field only where the compiler reads
// the bound struct itself, through the server's own request table.
TEST_F(Requests, HoverAndDefinitionAnswerWhatTheCompilerReads) {
    const std::string source =
        "struct User { name: String }\n"
        "struct Item { name: String }\n"
        "#[derive(WithCorvex)]\n"
        "#[template(path = \"t.html\")]\n"
        "struct Page { user: User, name: String, items: Vec<Item>, x: User }\n";
    const fs::path lib = write("lib.rs", source);
    project::TemplateContext page = project::context(
        "Page", {{"user", "User"}, {"name", "String"}, {"items", "Vec"}, {"x", "User"}}, {});
    // Every field points at lib.rs, so each definition answer must name that file.
    for (project::ContextField& field : page.fields) {
        field.source = lib;
    }
    page.template_path = "/nowhere/t.html";
    project::ProjectIndex project;
    project.add(page);
    const std::string uri = "file:///nowhere/t.html";

    // Each case marks the cursor with '^'; mark_cursor gives the text and that position.
    struct Case {
        std::string_view marked;
        std::optional<std::string_view> field; // the field named there, or none
    };
    // Read from these cases: #with and #each move the names read to their argument, except in
    // #each's else branch and when #with binds a block parameter; #if moves nothing; each "../"
    // steps out of one enclosing block of any kind, and stepping past the template's root names
    // nothing.
    const Case cases[] = {
        {"{{na^me}}", "name"},
        {"{{#with x}}{{us^er}}{{/with}}", std::nullopt},
        {"{{#each items}}{{na^me}}{{/each}}", std::nullopt},
        {"{{#each items}}{{#each items}}{{else}}{{na^me}}{{/each}}{{/each}}", std::nullopt},
        {"{{#with user}}{{../../na^me}}{{/with}}", std::nullopt},
        {"{{#with user}}{{../na^me}}{{/with}}", "name"},
        {"{{#if user}}{{na^me}}{{/if}}", "name"},
        {"{{#each items}}{{else}}{{na^me}}{{/each}}", "name"},
        // Nested: "../" counts every block, and only `this` hides the bound struct.
        {"{{#if user}}{{#with x}}{{../../na^me}}{{/with}}{{/if}}", "name"},
        {"{{#with x}}{{#if user}}{{../na^me}}{{/if}}{{/with}}", std::nullopt},
        {"{{#each items}}{{else}}{{#with user}}{{../../us^er}}{{/with}}{{/each}}", "user"},
        {"{{#with user as |u|}}{{na^me}}{{/with}}", "name"},
        {"{{#with user as |u|}}{{u^.name}}{{/with}}", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marked);
        const MarkedText cursor = mark_cursor(c.marked);
        // A fresh store per case, so no earlier case's text stays open.
        DocumentStore documents;
        replace_document(documents, uri, cursor.text, 1);
        const auto ask = [&](std::string_view method, nlohmann::json params) {
            auto message = capture_message([&](wire::Sender<wire::Message>& sender) {
                return answer(
                    sender, documents, project,
                    wire::Request{wire::RequestId{std::int64_t{1}}, std::string(method), params});
            });
            EXPECT_TRUE(message.has_value());
            // A missing message gives a null result, so the checks below fail instead of reading
            // an empty optional.
            return message ? std::get<wire::Response>(*message).result : nlohmann::json();
        };
        const nlohmann::json at = {
            {"textDocument", {{"uri", uri}}},
            {"position",
             {{"line", cursor.position.line}, {"character", cursor.position.character}}}};
        const nlohmann::json hover = ask("textDocument/hover", at);
        const nlohmann::json definition = ask("textDocument/definition", at);
        if (!c.field) {
            EXPECT_TRUE(hover.is_null()) << hover;
            EXPECT_TRUE(definition.is_null()) << definition;
            continue;
        }
        const std::string field(*c.field);
        // Every field a case names is one of Page's, so the search always finds it.
        const project::ContextField& bound =
            *std::find_if(page.fields.begin(), page.fields.end(),
                          [&](const project::ContextField& f) { return f.name == field; });
        // For `name` this is "**`Page.name`**", a blank line, then "Rust type: `String`".
        EXPECT_EQ(hover["contents"]["value"],
                  "**`Page." + field + "`**\n\nRust type: `" + bound.ty + "`");
        const std::size_t declared = source.find(field + ":", source.find("struct Page"));
        EXPECT_EQ(definition["uri"], *lsp::file_path_to_uri(lib));
        EXPECT_EQ(definition["range"]["start"]["line"], 4);
        EXPECT_EQ(definition["range"]["start"]["character"], declared - source.find("struct Page"));
        // The generated code reads that field from the bound struct.
        const nlohmann::json code = ask("corvex/showGeneratedRust", {{"uri", uri}});
        ASSERT_TRUE(code.contains("Ok")) << code;
        EXPECT_NE(code["Ok"].get<std::string>().find("self." + field), std::string::npos) << code;
    }
}

// Every byte that the transport's writer puts out for the messages that `send`
// sends; the output must fit the pipe's buffer.
std::string written_bytes(const std::function<corvex::Status(wire::Sender<wire::Message>&)>& send) {
    // `input` stands for the editor's side, which the transport reads; `output` takes what the
    // transport writes, read back below.
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    auto opened = wire::open_transport(input[0], output[1]);
    if (!opened) {
        ADD_FAILURE() << opened.error();
        return {};
    }
    wire::Transport& transport = *opened;
    // Nothing reads the output pipe until the writer has stopped, which is why all of it must fit
    // the pipe's buffer.
    EXPECT_TRUE(send(transport.connection.sender));
    ::close(input[1]);
    // With the editor's end of `input` closed, the transport's reader sees end of file; replacing
    // the connection drops the sender used above before the I/O threads are joined.
    transport.connection = wire::Connection{};
    EXPECT_TRUE(transport.io_threads.join());
    ::close(output[1]);
    std::string bytes;
    char chunk[4096];
    // read returns 0 at end of file and -1 on error; either one ends the loop.
    for (ssize_t got; (got = ::read(output[0], chunk, sizeof chunk)) > 0;) {
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(input[0]);
    ::close(output[0]);
    return bytes;
}

// The frame that building the JSON value of the params and dumping it gives.
std::string frame_of_json_path(lsp::PublishDiagnosticsParams params) {
    // encode_message gives the body in three pieces, with the params text between a head and a
    // tail.
    const wire::EncodedMessage encoded = wire::encode_message(
        wire::Notification{"textDocument/publishDiagnostics", to_json(params)});
    const std::string body = encoded.head + encoded.params_text + encoded.tail;
    // The LSP base protocol frame: the body's length in bytes, a blank line, then the body; a
    // 57-byte body gets "Content-Length: 57\r\n\r\n" before it.
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A whole publication, syntax findings first, over a template with multi-byte
// and invalid text on several lines.
TEST_F(Requests, PublicationIsWhatTheJsonPathWouldWrite) {
    const std::string uri = "file:///nowhere/page.html";
    // The text has an #if closed by {{/with}}, an unterminated string, multi-byte characters
    // before tags and an invalid byte in a name, so positions on every line depend on how bytes
    // are counted.
    const std::string text =
        "<p>\xC3\xA9{{#if ok}}\n{{caf\xC3\xA9}} {{t\xFF}}{{/with}}\n{{upper \"x}}";
    DocumentStore documents;
    // Version 5 must come back in the publication unchanged.
    replace_document(documents, uri, text, 5);
    project::TemplateContext context = project::context_with({"ok"}, {});
    context.template_path = "/nowhere/page.html";
    project::ProjectIndex project;
    project.add(context);

    lsp::PublishDiagnosticsParams expected{uri, {}, 5};
    // Syntax diagnostics carry byte spans; offset_to_position turns each end into an LSP position
    // over the same text.
    for (TemplateDiagnostic& diagnostic : parse_template(text).diagnostics) {
        const lsp::Range range{lsp::offset_to_position(text, diagnostic.span.start),
                               lsp::offset_to_position(text, diagnostic.span.end)};
        expected.diagnostics.push_back(
            features::template_diagnostic_to_lsp(std::move(diagnostic), range));
    }
    // Syntax findings come first; this count marks where the context findings begin.
    const std::size_t syntax = expected.diagnostics.size();
    for (features::ContextDiagnostic& finding :
         features::template_findings(text, project.find(context.template_path)).context) {
        const lsp::Range range{lsp::offset_to_position(text, finding.start),
                               lsp::offset_to_position(text, finding.end)};
        expected.diagnostics.push_back(context_diagnostic_to_lsp(std::move(finding), range));
    }
    // At least two of each kind, so the order of the two groups is actually checked.
    ASSERT_GE(syntax, 2u);
    ASSERT_GE(expected.diagnostics.size() - syntax, 2u);

    const std::string written = written_bytes([&](wire::Sender<wire::Message>& sender) {
        return publish_diagnostics(sender, documents, project, uri);
    });
    // The server's publication must be, byte for byte, the frame that building the JSON value and
    // dumping it gives.
    EXPECT_EQ(written, frame_of_json_path(std::move(expected)));
    // A URI that is not open gets no publication at all, not even an empty one.
    EXPECT_EQ(written_bytes([&](wire::Sender<wire::Message>& sender) {
                  return publish_diagnostics(sender, documents, project, "file:///other.html");
              }),
              "");
}

} // namespace
} // namespace corvex::server
