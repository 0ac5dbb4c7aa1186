// The findings behind a template's publication, for the diagnostics feature
// and its tests: the context check's records and their LSP form.
#pragma once

#include "contexts.h"
#include "corvex/syntax.h"
#include "protocol.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::features {

// A helper or field that no struct bound to the template provides.
struct ContextDiagnostic {
    std::string message;
    std::string_view code; // "unknown-helper" or "unknown-field"
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// Both kinds of findings of one template, each list in walk order.
struct TemplateFindings {
    std::vector<TemplateDiagnostic> syntax;
    std::vector<ContextDiagnostic> context; // none when no context is bound
};

// The findings of `text` from one parse that keeps no tree.
TemplateFindings template_findings(std::string_view text,
                                   std::span<const project::TemplateContext> contexts);

// A syntax finding as sent. The range is converted by the caller, so that one
// publication converts all its offsets in a single pass over the text.
lsp::Diagnostic template_diagnostic_to_lsp(TemplateDiagnostic diagnostic, lsp::Range range);

// A context finding as sent, with its range converted by the caller.
lsp::Diagnostic context_diagnostic_to_lsp(ContextDiagnostic diagnostic, lsp::Range range);

} // namespace corvex::features
