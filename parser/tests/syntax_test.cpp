#include "corvex/syntax.h"

#include <gtest/gtest.h>

namespace corvex {
namespace {

TEST(DiagnosticKindCode, CodesFollowKindOrder) {
    EXPECT_EQ(diagnostic_kind_code(static_cast<DiagnosticKind>(0)), "unclosed-expression");
    EXPECT_EQ(diagnostic_kind_code(static_cast<DiagnosticKind>(7)), "unmatched-subexpression");
    EXPECT_EQ(diagnostic_kind_code(static_cast<DiagnosticKind>(9)), "unknown-private-variable");
}

} // namespace
} // namespace corvex
