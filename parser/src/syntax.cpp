#include "corvex/syntax.h"

namespace corvex {

std::string_view diagnostic_kind_code(DiagnosticKind kind) {
    switch (kind) {
    case DiagnosticKind::UnclosedExpression: return "unclosed-expression";
    case DiagnosticKind::UnclosedBlock: return "unclosed-block";
    case DiagnosticKind::MismatchedBlock: return "mismatched-block";
    case DiagnosticKind::UnexpectedElse: return "unexpected-else";
    case DiagnosticKind::DuplicateElse: return "duplicate-else";
    case DiagnosticKind::InvalidToken: return "invalid-token";
    case DiagnosticKind::UnterminatedString: return "unterminated-string";
    case DiagnosticKind::UnmatchedSubexpression: return "unmatched-subexpression";
    case DiagnosticKind::InvalidHelperArguments: return "invalid-helper-arguments";
    case DiagnosticKind::UnknownPrivateVariable: return "unknown-private-variable";
    }
    return "";
}

} // namespace corvex
