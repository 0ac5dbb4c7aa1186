// Diagnostics of one template: the parser's findings, then the context check
// of every helper call and field reference, converted for one publication.
#include "diagnostics.h"

#include "corvex/scope.h"
#include "corvex/walk.h"
#include "diagnostics_internal.h"
#include "names.h"
#include "positions.h"

#include <array>
#include <utility>

namespace corvex::features {
namespace {

constexpr std::array<std::string_view, 5> ALWAYS_KNOWN_NAMES = {"as", "this", "true", "None",
                                                                "false"};

bool contains(auto const& table, std::string_view word) {
    for (std::string_view entry : table) {
        if (entry == word) {
            return true;
        }
    }
    return false;
}

bool is_configured_helper(std::string_view name,
                          std::span<const project::TemplateContext> contexts) {
    for (const project::TemplateContext& context : contexts) {
        for (const std::string& helper : context.helpers) {
            if (last_segment(helper) == name) {
                return true;
            }
        }
    }
    return false;
}

void check_helper_call(const SyntaxToken& token, std::span<const project::TemplateContext> contexts,
                       std::vector<ContextDiagnostic>& findings) {
    if (token.kind != SyntaxTokenKind::Path || find_helper(token.text) != nullptr ||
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

// Appends an "unknown-field" finding when the path `token` names no bound field.
void check_field_reference(const SyntaxToken& token,
                           std::span<const project::TemplateContext> contexts,
                           std::vector<ContextDiagnostic>& findings) {
    if (token.kind != SyntaxTokenKind::Path) {
        return;
    }
    const std::string_view name = referenced_field_name(token.text);
    if (name.empty() || contains(ALWAYS_KNOWN_NAMES, name)) {
        return;
    }
    for (const project::TemplateContext& context : contexts) {
        for (const project::ContextField& field : context.fields) {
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

// Appends the findings of `nodes` and everything below them, in document order.
void check_nodes(const std::vector<Node>& nodes, std::span<const project::TemplateContext> contexts,
                 std::vector<ContextDiagnostic>& findings) {
    // Fields are checked at the top level, and in a branch only when they are
    // checked around the block and the branch sees the enclosing scope: both
    // branches of `if` and `unless`, the else branch of `each` and `if_some`.
    // One setting per open block.
    struct Checker : TreeVisitor {
        std::span<const project::TemplateContext> contexts;
        std::vector<ContextDiagnostic>& findings;
        std::vector<bool> fields_on;
        Checker(std::span<const project::TemplateContext> bound,
                std::vector<ContextDiagnostic>& out)
            : contexts(bound), findings(out), fields_on{true} {}
        WalkStep enter_block(const Node&, const BlockNode& block) {
            const bool on = fields_on.back();
            if (on && !block.params.empty()) {
                check_field_reference(block.params.front(), contexts, findings);
            }
            const BlockHelperScope* helper = find_block_helper_scope(block.helper_name);
            fields_on.push_back(on && helper != nullptr && !helper->rebinds_this());
            return WalkStep::Continue;
        }
        WalkStep else_branch(const Node&, const BlockNode& block) {
            const BlockHelperScope* helper = find_block_helper_scope(block.helper_name);
            fields_on.back() = fields_on[fields_on.size() - 2] && helper != nullptr &&
                               helper->else_sees_enclosing();
            return WalkStep::Continue;
        }
        WalkStep leave_block(const Node&, const BlockNode&) {
            fields_on.pop_back();
            return WalkStep::Continue;
        }
        WalkStep leaf(const Node& node) {
            const auto* expression = std::get_if<ExpressionNode>(&node.kind);
            if (expression == nullptr) {
                return WalkStep::Continue;
            }
            const auto& tokens = expression->tokens;
            const bool on = fields_on.back();
            if (tokens.size() == 1) {
                if (on) {
                    check_field_reference(tokens.front(), contexts, findings);
                }
            } else if (tokens.size() >= 2) {
                check_helper_call(tokens.front(), contexts, findings);
                if (on) {
                    for (std::size_t i = 1; i < tokens.size(); ++i) {
                        check_field_reference(tokens[i], contexts, findings);
                    }
                }
            }
            return WalkStep::Continue;
        }
    } checker{contexts, findings};
    walk_tree(nodes, checker);
}

} // namespace

TemplateFindings template_findings(std::string_view text,
                                   std::span<const project::TemplateContext> contexts) {
    // One parse serves both checks, and it keeps no tree: the context check runs on each batch
    // of top-level nodes as it is finished, so its findings are those of a walk of the whole
    // tree, in the same order.
    TemplateFindings findings;
    findings.syntax = parse_template_streaming(text, [&](const std::vector<Node>& nodes) {
        if (!contexts.empty()) {
            check_nodes(nodes, contexts, findings.context);
        }
    });
    return findings;
}

} // namespace corvex::features

namespace corvex::features {
namespace {

constexpr std::string_view SOURCE = "corvex";

} // namespace

lsp::Diagnostic template_diagnostic_to_lsp(TemplateDiagnostic diagnostic, lsp::Range range) {
    return lsp::Diagnostic{
        .range = range,
        .severity =
            diagnostic.severity == Severity::Warning ? lsp::SEVERITY_WARNING : lsp::SEVERITY_ERROR,
        .code = std::string(diagnostic_kind_code(diagnostic.kind)),
        .source = std::string(SOURCE),
        .message = std::move(diagnostic.message),
    };
}

lsp::Diagnostic context_diagnostic_to_lsp(ContextDiagnostic diagnostic, lsp::Range range) {
    return lsp::Diagnostic{
        .range = range,
        .severity = lsp::SEVERITY_ERROR,
        .code = std::string(diagnostic.code),
        .source = std::string(SOURCE),
        .message = std::move(diagnostic.message),
    };
}

std::string publication_params(std::string_view text, std::string_view uri,
                               std::optional<std::int32_t> version,
                               std::span<const project::TemplateContext> contexts) {
    TemplateFindings findings = template_findings(text, contexts);
    std::vector<TemplateDiagnostic>& syntax = findings.syntax;
    std::vector<ContextDiagnostic>& context = findings.context;

    // Every span, in publication order, converted in one pass.
    std::vector<Span> spans;
    spans.reserve(syntax.size() + context.size());
    std::size_t text_bytes = 0;
    for (const TemplateDiagnostic& diagnostic : syntax) {
        spans.push_back(diagnostic.span);
        text_bytes += diagnostic_kind_code(diagnostic.kind).size() + diagnostic.message.size();
    }
    for (const ContextDiagnostic& finding : context) {
        spans.push_back(Span{finding.start, finding.end});
        text_bytes += finding.code.size() + finding.message.size();
    }
    const std::vector<lsp::Range> ranges = lsp::spans_to_ranges(text, spans);
    std::vector<Span>().swap(spans);

    // Each finding is converted and written in turn, its message moved on the
    // way, so that no list of converted diagnostics exists beside the text.
    lsp::PublicationWriter writer(uri, version, ranges.size(), text_bytes);
    std::size_t next = 0;
    for (TemplateDiagnostic& diagnostic : syntax) {
        writer.append(features::template_diagnostic_to_lsp(std::move(diagnostic), ranges[next++]));
    }
    for (ContextDiagnostic& finding : context) {
        writer.append(features::context_diagnostic_to_lsp(std::move(finding), ranges[next++]));
    }
    return std::move(writer).finish();
}

} // namespace corvex::features
