// Diagnostics of one template: the parser's findings, then the context check
// of every helper call and field reference, written as one publication's params.
#include "features/diagnostics.h"

#include "corvex/scope.h"
#include "corvex/walk.h"
#include "documents.h"
#include "features/names.h"
#include "json_text.h"

#include <array>
#include <utility>

namespace corvex::server {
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

} // namespace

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
    // Fields are checked in a branch only when they are checked around the
    // block and the branch sees the enclosing scope: both branches of `if` and
    // `unless`, the else branch of `each` and `if_some`. One setting per open block.
    struct Checker : TreeVisitor {
        std::span<const TemplateContext> contexts;
        std::vector<ContextDiagnostic>& findings;
        std::vector<bool> fields_on;
        Checker(std::span<const TemplateContext> bound, std::vector<ContextDiagnostic>& out,
                bool check)
            : contexts(bound), findings(out), fields_on{check} {}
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
    } checker{contexts, findings, check_fields};
    walk_tree(nodes, checker);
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

// The params text of a publication of the document `text`: the findings,
// syntax first, are converted and written one at a time, each consumed on the
// way, so that no list of converted diagnostics exists beside the text.
std::string write_publication(std::string_view text, std::vector<TemplateDiagnostic> syntax,
                              std::vector<ContextDiagnostic> findings, std::string_view uri,
                              std::optional<std::int32_t> version) {
    // Every start and end offset, in publication order, converted in one pass.
    std::vector<std::uint64_t> offsets;
    offsets.reserve(2 * (syntax.size() + findings.size()));
    std::size_t size = PARAMS_ROOM + uri.size();
    for (const TemplateDiagnostic& diagnostic : syntax) {
        offsets.push_back(diagnostic.span.start);
        offsets.push_back(diagnostic.span.end);
        size += DIAGNOSTIC_ROOM + diagnostic_kind_code(diagnostic.kind).size() +
                diagnostic.message.size();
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
        .code = std::string(diagnostic_kind_code(diagnostic.kind)),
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

std::string diagnostic_list_params(std::string_view uri, const std::vector<Diagnostic>& diagnostics,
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
    return params;
}

std::string publication_params(std::string_view text, std::string_view uri,
                               std::optional<std::int32_t> version,
                               std::span<const TemplateContext> contexts) {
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
    return write_publication(text, std::move(syntax), std::move(findings), uri, version);
}

} // namespace corvex::server
