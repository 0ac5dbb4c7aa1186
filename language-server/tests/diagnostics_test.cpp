// Context checks: which helpers and fields of a template are flagged, over
// which text, and in which order; and the bytes that a publication puts on the
// wire.
#include "features/diagnostics.h"
#include "jsonrpc.h"
#include "server.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace corvex::server {
namespace {

// The caller's field names are moved out of this by-value copy, and every field gets the type
// "String", so only the names and helpers differ between the contexts the tests build.
TemplateContext context_with(std::vector<std::string> fields, std::vector<std::string> helpers) {
    TemplateContext context;
    context.name = "Page";
    context.helpers = std::move(helpers);
    for (std::string& name : fields) {
        ContextField field;
        field.name = std::move(name);
        field.ty = "String";
        context.fields.push_back(std::move(field));
    }
    return context;
}

// Each finding as "code:covered text", in the order found.
std::vector<std::string> findings_of(std::string_view text,
                                     std::span<const TemplateContext> contexts) {
    // Renders each finding as its code, a colon and the text between its start and end byte
    // offsets, so a finding covering bytes 2 to 7 of "{{title}}" becomes "unknown-field:title".
    std::vector<std::string> out;
    for (const ContextDiagnostic& finding : context_diagnostics(text, contexts)) {
        // The length is end minus start, so a finding must never end before it starts; substr also
        // throws if start lies past the end of the text.
        out.push_back(std::string(finding.code) + ":" +
                      std::string(text.substr(finding.start, finding.end - finding.start)));
    }
    return out;
}

// Literals, this, @-names, ../ paths and dotted paths pass when their first segment is a field;
// inside with and each, names are no longer checked, while if and unless keep checking their
// bodies.
TEST(ContextDiagnostics, FlagsUnknownHelpersAndFieldsInWalkOrder) {
    const std::vector<TemplateContext> contexts{context_with({"name", "items"}, {})};
    struct Case {
        std::string_view text;
        std::vector<std::string> expected;
    };
    // Each case pairs a template with its expected findings in the order the walk meets them; an
    // empty list means the template must raise nothing.
    const Case cases[] = {
        {R"({{name}}{{this.name}}{{../name}}{{name.first}}{{42}}{{"s"}}{{@index}}{{this}})", {}},
        {"{{title}} {{../title.x}}", {"unknown-field:title", "unknown-field:../title.x"}},
        {"{{upper name}}", {"unknown-helper:upper"}},
        {R"({{lookup items 0}}{{try_lookup items name}}{{format "{}" name}})", {}},
        {"{{lookup items missing}}", {"unknown-field:missing"}},
        {"{{lookup}}", {"unknown-field:lookup"}},
        {"{{#each items}}{{title}}{{/each}}", {}},
        {"{{#each nope}}{{title}}{{/each}}", {"unknown-field:nope"}},
        {"{{#if flag}}{{title}}{{/if}}", {"unknown-field:flag", "unknown-field:title"}},
        {"{{#unless flag}}{{title}}{{/unless}}", {"unknown-field:flag", "unknown-field:title"}},
        {"{{#with user}}{{#if x}}{{y}}{{/if}}{{/with}}", {"unknown-field:user"}},
        {"{{#each items}}{{shout x}}{{/each}}", {"unknown-helper:shout"}},
        {"{{#if a b}}{{/if}}", {"unknown-field:a"}},
        {"{{(helper x) y}}", {"unknown-field:y"}},
        {"{{#if a}}{{b}}{{else}}{{c}}{{/if}}{{d}}",
         {"unknown-field:a", "unknown-field:b", "unknown-field:c", "unknown-field:d"}},
        {"{{shout (lower x) y}}", {"unknown-helper:shout", "unknown-field:y"}},
        {"{{! title }}{{{{raw}}}}{{title}}{{{{/raw}}}}", {}},
    };
    // Streaming the template into the failure message shows which row of the table failed.
    for (const Case& c : cases) {
        EXPECT_EQ(findings_of(c.text, contexts), c.expected) << c.text;
    }
}

// The helper message names the helper as written, while the field message strips the leading ../
// steps and everything after the first dot: "../../title.first" is reported as `title`.
TEST(ContextDiagnostics, MessagesNameTheHelperAndTheStrippedField) {
    const std::vector<TemplateContext> contexts{context_with({"name"}, {})};
    const auto findings = context_diagnostics("{{upper ../../title.first}}", contexts);
    // ASSERT rather than EXPECT, so the indexing below never reads past the end.
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].message,
              "helper `upper` is not built in or configured for this template");
    EXPECT_EQ(findings[1].message,
              "field `title` does not exist on any context associated with this template");
}

// Fields and helpers are pooled across both contexts, and a configured helper path matches by its
// last segment only: "crate::text::upper" allows "upper" but not "text::upper".
TEST(ContextDiagnostics, HelpersAndFieldsOfEveryBoundContextCount) {
    const std::vector<TemplateContext> contexts{
        context_with({"name"}, {"crate::text::upper"}),
        context_with({"items"}, {"shout"}),
    };
    EXPECT_EQ(findings_of("{{upper items}}{{shout name}}{{text::upper name}}", contexts),
              std::vector<std::string>{"unknown-helper:text::upper"});
}

// With an empty list of contexts there is nothing to check against, so even unknown names and
// helpers raise nothing.
TEST(ContextDiagnostics, NothingWithoutBoundContexts) {
    EXPECT_TRUE(findings_of("{{title}}{{upper x}}{{#if y}}{{/if}}", {}).empty());
}

// 100000 nested if blocks around one unknown name; a walk using one call frame per nesting level
// could run out of stack at this depth.
TEST(ContextDiagnostics, DeepNestingDoesNotExhaustTheStack) {
    constexpr int depth = 100'000;
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += "{{#if name}}";
    }
    text += "{{title}}";
    for (int i = 0; i < depth; ++i) {
        text += "{{/if}}";
    }
    const std::vector<TemplateContext> contexts{context_with({"name"}, {})};
    // Only "title" is flagged, because "name" is a field of the context and none of the if tags
    // raises anything.
    EXPECT_EQ(findings_of(text, contexts), std::vector<std::string>{"unknown-field:title"});
}

// Every byte that the transport's writer puts out for the messages that `send`
// sends; the output must fit the pipe's buffer.
std::string
written_bytes(const std::function<corvex::expected<void, std::string>(Sender<Message>&)>& send) {
    // Nothing reads the output pipe until the transport's threads have been joined, so a larger
    // output would leave the writer blocked on a full pipe.
    int input[2];
    int output[2];
    // O_CLOEXEC keeps these pipe ends out of any child process, which could otherwise hold a write
    // end open and stop the read loop below from reaching end of file.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    // The transport reads requests from input[0] and writes its frames to output[1].
    auto opened = open_transport(input[0], output[1]);
    if (!opened) {
        ADD_FAILURE() << opened.error();
        return {};
    }
    Transport& transport = *opened;
    // The send must succeed; its bytes are only checked after the writer has finished.
    EXPECT_TRUE(send(transport.connection.sender));
    ::close(input[1]);
    // Closing the input's write end and then replacing the connection with an empty one lets the
    // I/O threads reach their end, so the join below can return.
    transport.connection = Connection{};
    EXPECT_TRUE(transport.io_threads.join());
    ::close(output[1]);
    std::string bytes;
    char chunk[4096];
    // Reads in 4096-byte chunks until read returns 0 at end of file or -1 on an error.
    for (ssize_t got; (got = ::read(output[0], chunk, sizeof chunk)) > 0;) {
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(input[0]);
    ::close(output[0]);
    return bytes;
}

// The frame that building the JSON value of the params and dumping it gives.
std::string frame_of_json_path(PublishDiagnosticsParams params) {
    // The reference frame comes from the generic JSON encoding of the same params.
    const EncodedMessage encoded =
        encode_message(Notification{"textDocument/publishDiagnostics", to_json(params)});
    const std::string body = encoded.head + encoded.params_text + encoded.tail;
    // Content-Length counts the body's bytes, so a 120-byte body yields "Content-Length:
    // 120\r\n\r\n" followed by the body.
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The dedicated publication writer must produce exactly the bytes of the JSON path, for edge-case
// versions, URIs with quotes and escapes, and messages with control characters, an embedded NUL
// and non-ASCII bytes.
TEST(Publication, WritesTheBytesOfTheJsonPath) {
    // The end line is 4294967295, the largest uint32_t, and the start character exceeds 65535, so
    // large numbers must be printed identically by both paths.
    const Range range{{3, 70000}, {4294967295u, 0}};
    const auto error = [&](std::string message) {
        // Diagnostic fields in order: range, severity, code, source, message.
        return Diagnostic{range, SEVERITY_ERROR, "unknown-field", "corvex", std::move(message)};
    };
    struct Case {
        std::string uri;
        std::vector<Diagnostic> diagnostics;
        // An absent version and the values -7, 0 and 2147483647 (the largest int32_t) are all
        // exercised.
        std::optional<std::int32_t> version;
    };
    const Case cases[] = {
        {"file:///w/page.hbs", {}, std::nullopt},
        {"file:///w/page.hbs", {}, -7},
        {"file:///w/p%20\"q\".hbs",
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
        {"file:///w/page.hbs",
         {
             Diagnostic{range, SEVERITY_WARNING, std::nullopt, std::nullopt, "no code"},
             Diagnostic{{}, std::nullopt, "c\xFF", "s\n", "no severity"},
         },
         0},
    };
    for (const Case& c : cases) {
        // Each case is sent through a fresh transport, so no frame from an earlier case leaks into
        // this comparison.
        const std::string written = written_bytes([&](Sender<Message>& sender) {
            return send_publish_diagnostics(sender, c.uri, c.diagnostics, c.version);
        });
        EXPECT_EQ(written, frame_of_json_path({c.uri, c.diagnostics, c.version}))
            << c.diagnostics.size() << " diagnostics";
    }
}

// A whole publication, syntax findings first, over a template with multi-byte
// and invalid text on several lines.
TEST(Publication, PublishesWhatTheJsonPathWould) {
    const std::string uri = "file:///nowhere/page.hbs";
    // The text has multi-byte characters, a byte that is not valid UTF-8, a stray {{/with}} and an
    // unterminated string, spread over three lines.
    const std::string text =
        "<p>\xC3\xA9{{#if ok}}\n{{caf\xC3\xA9}} {{t\xFF}}{{/with}}\n{{upper \"x}}";
    DocumentStore documents;
    // Version 5 is stored with the document and must reappear in the published params.
    replace_document(documents, uri, text, 5);
    TemplateContext context = context_with({"ok"}, {});
    // The template path is the key under which project.find later returns this context for the
    // document.
    context.template_path = "/nowhere/page.hbs";
    ProjectIndex project;
    project.add(context);

    // The expected params are built by hand: all syntax diagnostics first, then the context
    // findings, each with its byte span converted to an LSP range over the same text.
    PublishDiagnosticsParams expected{uri, {}, 5};
    for (TemplateDiagnostic& diagnostic : parse_template(text).diagnostics) {
        const Range range{offset_to_position(text, diagnostic.span.start),
                          offset_to_position(text, diagnostic.span.end)};
        expected.diagnostics.push_back(template_diagnostic_to_lsp(std::move(diagnostic), range));
    }
    const std::size_t syntax = expected.diagnostics.size();
    for (ContextDiagnostic& finding :
         context_diagnostics(text, project.find(context.template_path))) {
        const Range range{offset_to_position(text, finding.start),
                          offset_to_position(text, finding.end)};
        expected.diagnostics.push_back(context_diagnostic_to_lsp(std::move(finding), range));
    }
    // Requiring at least two of each kind makes the comparison sensitive to the order between and
    // within the two groups.
    ASSERT_GE(syntax, 2u);
    ASSERT_GE(expected.diagnostics.size() - syntax, 2u);

    const std::string written = written_bytes([&](Sender<Message>& sender) {
        return publish_diagnostics(sender, documents, project, uri);
    });
    EXPECT_EQ(written, frame_of_json_path(std::move(expected)));
    // A URI with no open document publishes nothing, so no bytes are written at all.
    EXPECT_EQ(written_bytes([&](Sender<Message>& sender) {
                  return publish_diagnostics(sender, documents, project, "file:///other.hbs");
              }),
              "");
}

} // namespace
} // namespace corvex::server
