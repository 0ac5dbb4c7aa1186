#include "features/diagnostics.h"

#include "json_text.h"
#include "uri.h"

#include <array>
#include <utility>

namespace corvex::server {
namespace {

constexpr std::array<std::string_view, 3> BUILT_IN_HELPERS = {"lookup", "try_lookup", "format"};
constexpr std::array<std::string_view, 5> ALWAYS_KNOWN_NAMES = {"as", "this", "true", "None",
                                                                "false"};

// The code sent for each kind, indexed by the kind's value.
constexpr std::array<std::string_view, 10> DIAGNOSTIC_CODES = {
    "unclosed-expression",      "unclosed-block",          "mismatched-block",
    "unexpected-else",          "duplicate-else",          "invalid-token",
    "unterminated-string",      "unmatched-subexpression", "invalid-helper-arguments",
    "unknown-private-variable",
};

bool contains(auto const& table, std::string_view word) {
    for (std::string_view entry : table) {
        if (entry == word) {
            return true;
        }
    }
    return false;
}

// The text after the last "::" of a helper path, or the whole path.
std::string_view last_segment(std::string_view path) {
    const auto at = path.rfind("::");
    return at == std::string_view::npos ? path : path.substr(at + 2);
}

bool is_configured_helper(std::string_view name, std::span<const TemplateContext> contexts) {
    for (const TemplateContext& context : contexts) {
        for (const std::string& helper : context.helpers) {
            if (last_segment(helper) == name) {
                return true;
            }
        }
    }
    return false;
}

void check_helper_call(const SyntaxToken& token, std::span<const TemplateContext> contexts,
                       std::vector<ContextDiagnostic>& findings) {
    if (token.kind != SyntaxTokenKind::Path || contains(BUILT_IN_HELPERS, token.text) ||
        is_configured_helper(token.text, contexts)) {
        return;
    }
    findings.push_back({
        .message = "helper `" + std::string(token.text) +
                   "` is not built in or configured for this template",
        .code = "unknown-helper",
        .start = token.span.start,
        .end = token.span.end,
    });
}

} // namespace

std::string_view diagnostic_code(DiagnosticKind kind) {
    const auto index = static_cast<std::size_t>(kind);
    return index < DIAGNOSTIC_CODES.size() ? DIAGNOSTIC_CODES[index] : std::string_view{};
}

std::string_view referenced_field_name(std::string_view path) {
    while (path.starts_with("../")) {
        path.remove_prefix(3);
    }
    return path.substr(0, path.find('.'));
}

void check_field_reference(const SyntaxToken& token, std::span<const TemplateContext> contexts,
                           std::vector<ContextDiagnostic>& findings) {
    if (token.kind != SyntaxTokenKind::Path) {
        return;
    }
    const std::string_view name = referenced_field_name(token.text);
    if (name.empty() || contains(ALWAYS_KNOWN_NAMES, name)) {
        return;
    }
    for (const TemplateContext& context : contexts) {
        for (const ContextField& field : context.fields) {
            if (field.name == name) {
                return;
            }
        }
    }
    findings.push_back({
        .message = "field `" + std::string(name) +
                   "` does not exist on any context associated with this template",
        .code = "unknown-field",
        .start = token.span.start,
        .end = token.span.end,
    });
}

void check_nodes(const std::vector<Node>& nodes, std::span<const TemplateContext> contexts,
                 bool check_fields, std::vector<ContextDiagnostic>& findings) {
    // Depth comes from the template, so the walk keeps its own stack: one frame
    // per node list being visited, with the field-check setting of that list.
    struct Frame {
        const std::vector<Node>* nodes;
        std::size_t next;
        bool check_fields;
    };
    std::vector<Frame> stack{{&nodes, 0, check_fields}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.nodes->size()) {
            stack.pop_back();
            continue;
        }
        const Node& node = (*frame.nodes)[frame.next++];
        const bool fields_on = frame.check_fields;
        if (const auto* expression = std::get_if<ExpressionNode>(&node.kind)) {
            const auto& tokens = expression->tokens;
            if (tokens.size() == 1) {
                if (fields_on) {
                    check_field_reference(tokens.front(), contexts, findings);
                }
            } else if (tokens.size() >= 2) {
                check_helper_call(tokens.front(), contexts, findings);
                if (fields_on) {
                    for (std::size_t i = 1; i < tokens.size(); ++i) {
                        check_field_reference(tokens[i], contexts, findings);
                    }
                }
            }
        } else if (const auto* block = as_block(node)) {
            if (fields_on && !block->params.empty()) {
                check_field_reference(block->params.front(), contexts, findings);
            }
            const bool inner =
                fields_on && (block->helper_name == "if" || block->helper_name == "unless");
            // `frame` may dangle after the pushes; it is not used again.
            stack.push_back({&block->else_children, 0, inner});
            stack.push_back({&block->children, 0, inner});
        }
    }
}

std::vector<ContextDiagnostic> context_diagnostics(std::string_view text,
                                                   std::span<const TemplateContext> contexts) {
    std::vector<ContextDiagnostic> findings;
    if (contexts.empty()) {
        return findings;
    }
    // Checked a top-level batch at a time, so that no whole tree is ever kept.
    parse_template_streaming(text, [&](const std::vector<Node>& nodes) {
        check_nodes(nodes, contexts, true, findings);
    });
    return findings;
}

} // namespace corvex::server

namespace corvex::server {

namespace {

constexpr std::string_view SOURCE = "corvex";
constexpr std::string_view PUBLISH_METHOD = "textDocument/publishDiagnostics";
// At most the bytes of a diagnostic's JSON besides its code and message when
// neither needs escaping: names, punctuation, the source and the numbers.
constexpr std::size_t DIAGNOSTIC_ROOM = 176;
// Room for the params' own members besides the URI.
constexpr std::size_t PARAMS_ROOM = 64;

// A publication's params are written as text in key order: "diagnostics",
// "uri", then "version" when there is one.
void open_params(std::string& out) {
    out += R"({"diagnostics":[)";
}

void close_params(std::string& out, std::string_view uri, std::optional<std::int32_t> version) {
    out += R"(],"uri":)";
    append_json_string(out, uri);
    if (version) {
        out += R"(,"version":)";
        append_json_number(out, std::int64_t{*version});
    }
    out += '}';
}

corvex::expected<void, std::string> send_params(Sender<Message>& sender, std::string params) {
    return sender.send(Notification{std::string(PUBLISH_METHOD), nullptr, std::move(params)});
}

// The params text of a publication of the document `text`: the findings,
// syntax first, are converted and written one at a time, each consumed on the
// way, so that no list of converted diagnostics exists beside the text.
std::string publication_params(std::string_view text, std::vector<TemplateDiagnostic> syntax,
                               std::vector<ContextDiagnostic> findings, std::string_view uri,
                               std::optional<std::int32_t> version) {
    // Every start and end offset, in publication order, converted in one pass.
    std::vector<std::uint64_t> offsets;
    offsets.reserve(2 * (syntax.size() + findings.size()));
    std::size_t size = PARAMS_ROOM + uri.size();
    for (const TemplateDiagnostic& diagnostic : syntax) {
        offsets.push_back(diagnostic.span.start);
        offsets.push_back(diagnostic.span.end);
        size +=
            DIAGNOSTIC_ROOM + diagnostic_code(diagnostic.kind).size() + diagnostic.message.size();
    }
    for (const ContextDiagnostic& finding : findings) {
        offsets.push_back(finding.start);
        offsets.push_back(finding.end);
        size += DIAGNOSTIC_ROOM + finding.code.size() + finding.message.size();
    }
    const std::vector<Position> positions = offsets_to_positions(text, offsets);
    std::vector<std::uint64_t>().swap(offsets);

    // Messages that need escaping may outgrow the estimate; the text then grows.
    std::string out;
    out.reserve(size);
    open_params(out);
    std::size_t next = 0;
    const auto append = [&](const Diagnostic& diagnostic) {
        if (next > 0) {
            out += ',';
        }
        append_json(out, diagnostic);
        next += 2;
    };
    for (TemplateDiagnostic& diagnostic : syntax) {
        append(template_diagnostic_to_lsp(std::move(diagnostic),
                                          Range{positions[next], positions[next + 1]}));
    }
    for (ContextDiagnostic& finding : findings) {
        append(context_diagnostic_to_lsp(std::move(finding),
                                         Range{positions[next], positions[next + 1]}));
    }
    close_params(out, uri, version);
    return out;
}

} // namespace

Diagnostic template_diagnostic_to_lsp(TemplateDiagnostic diagnostic, Range range) {
    return Diagnostic{
        .range = range,
        .severity = diagnostic.severity == Severity::Warning ? SEVERITY_WARNING : SEVERITY_ERROR,
        .code = std::string(diagnostic_code(diagnostic.kind)),
        .source = std::string(SOURCE),
        .message = std::move(diagnostic.message),
    };
}

Diagnostic context_diagnostic_to_lsp(ContextDiagnostic diagnostic, Range range) {
    return Diagnostic{
        .range = range,
        .severity = SEVERITY_ERROR,
        .code = std::string(diagnostic.code),
        .source = std::string(SOURCE),
        .message = std::move(diagnostic.message),
    };
}

corvex::expected<void, std::string> send_publish_diagnostics(Sender<Message>& sender,
                                                             std::string uri,
                                                             std::vector<Diagnostic> diagnostics,
                                                             std::optional<std::int32_t> version) {
    std::string params;
    open_params(params);
    for (std::size_t i = 0; i < diagnostics.size(); ++i) {
        if (i > 0) {
            params += ',';
        }
        append_json(params, diagnostics[i]);
    }
    close_params(params, uri, version);
    return send_params(sender, std::move(params));
}

corvex::expected<void, std::string> publish_diagnostics(Sender<Message>& sender,
                                                        const DocumentStore& documents,
                                                        const ProjectIndex& project,
                                                        std::string_view uri) {
    const Document* document = get_document(documents, uri);
    if (document == nullptr) {
        return {};
    }
    const std::string_view text = document->text;
    std::span<const TemplateContext> contexts;
    if (auto path = uri_to_file_path(uri)) {
        contexts = contexts_for_template(project, *path);
    }
    // One parse serves both checks, and it keeps no tree: the context check runs on each batch
    // of top-level nodes as it is finished, so its findings are those of a walk of the whole
    // tree, in the same order.
    std::vector<ContextDiagnostic> findings;
    std::vector<TemplateDiagnostic> syntax =
        parse_template_streaming(text, [&](const std::vector<Node>& nodes) {
            if (!contexts.empty()) {
                check_nodes(nodes, contexts, true, findings);
            }
        });
    return send_params(sender, publication_params(text, std::move(syntax), std::move(findings), uri,
                                                  document->version));
}

} // namespace corvex::server
