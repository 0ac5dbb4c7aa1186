// Diagnostics of one template as published: syntax findings first, then the
// context checks of the helpers and fields that the template uses.
#pragma once

#include "corvex/syntax.h"
#include "features/names.h"
#include "project.h"
#include "protocol.h"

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

// The params text of the publication for the document `text` named `uri`:
// syntax findings, then context findings; `version` is left out when absent.
std::string publication_params(std::string_view text, std::string_view uri,
                               std::optional<std::int32_t> version,
                               std::span<const TemplateContext> contexts);

// The params text of a publication of `diagnostics` as given.
std::string diagnostic_list_params(std::string_view uri, const std::vector<Diagnostic>& diagnostics,
                                   std::optional<std::int32_t> version);

// A syntax finding as sent. The range is converted by the caller, so that one
// publication converts all its offsets in a single pass over the text.
Diagnostic template_diagnostic_to_lsp(TemplateDiagnostic diagnostic, Range range);

// A context finding as sent, with its range converted by the caller.
Diagnostic context_diagnostic_to_lsp(ContextDiagnostic diagnostic, Range range);

// Context findings of `text`, in walk order; none when no context is bound.
std::vector<ContextDiagnostic> context_diagnostics(std::string_view text,
                                                   std::span<const TemplateContext> contexts);

// Appends the findings of `nodes` and everything below them, in document order.
void check_nodes(const std::vector<Node>& nodes, std::span<const TemplateContext> contexts,
                 bool check_fields, std::vector<ContextDiagnostic>& findings);

// Appends an "unknown-field" finding when the path `token` names no bound field.
void check_field_reference(const SyntaxToken& token, std::span<const TemplateContext> contexts,
                           std::vector<ContextDiagnostic>& findings);

} // namespace corvex::server
