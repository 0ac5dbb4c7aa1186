// Diagnostics of one template as published: syntax findings first, then the
// context checks of the helpers and fields that the template uses.
#pragma once

#include "corvex/expected.h"
#include "corvex/syntax.h"
#include "documents.h"
#include "project.h"
#include "protocol.h"
#include "transport.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::server {

// A helper or field that no struct bound to the template provides.
struct ContextDiagnostic {
    std::string message;
    std::string_view code; // "unknown-helper" or "unknown-field"
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// Sends the diagnostics of the open document `uri` (nothing when it is not
// open): syntax findings, then context findings, with the stored version.
corvex::expected<void, std::string> publish_diagnostics(Sender<Message>& sender,
                                                        const DocumentStore& documents,
                                                        const ProjectIndex& project,
                                                        std::string_view uri);

// Sends one `textDocument/publishDiagnostics`; `version` is left out when absent.
corvex::expected<void, std::string> send_publish_diagnostics(Sender<Message>& sender,
                                                             std::string uri,
                                                             std::vector<Diagnostic> diagnostics,
                                                             std::optional<std::int32_t> version);

// A syntax finding as sent. The range is converted by the caller, so that one
// publication converts all its offsets in a single pass over the text.
Diagnostic template_diagnostic_to_lsp(TemplateDiagnostic diagnostic, Range range);

// A context finding as sent, with its range converted by the caller.
Diagnostic context_diagnostic_to_lsp(ContextDiagnostic diagnostic, Range range);

// The code sent for a syntax finding of this kind, such as "unclosed-block".
std::string_view diagnostic_code(DiagnosticKind kind);

// Context findings of `text`, in walk order; none when no context is bound.
std::vector<ContextDiagnostic> context_diagnostics(std::string_view text,
                                                   std::span<const TemplateContext> contexts);

// Appends the findings of `nodes` and everything below them, in document order.
void check_nodes(const std::vector<Node>& nodes, std::span<const TemplateContext> contexts,
                 bool check_fields, std::vector<ContextDiagnostic>& findings);

// The field that a path refers to: its text without leading "../" and up to the first ".".
std::string_view referenced_field_name(std::string_view path);

// Appends an "unknown-field" finding when the path `token` names no bound field.
void check_field_reference(const SyntaxToken& token, std::span<const TemplateContext> contexts,
                           std::vector<ContextDiagnostic>& findings);

} // namespace corvex::server
