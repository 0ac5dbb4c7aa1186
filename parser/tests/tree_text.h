// Compact text forms of syntax trees and diagnostics, so parser tests can compare whole
// results in one line. Every borrowed text is checked against its span on the way.
#pragma once

#include "corvex/syntax.h"

#include <gtest/gtest.h>

#include <string>

namespace corvex::testing {

// Concatenates texts; plain appends keep g++ 12 from a false -Wrestrict on `"a" + string`.
template <class... Parts> std::string cat(const Parts&... parts) {
    // Each part goes through string_view, so literals, std::string and string_view can be mixed.
    std::string out;
    (out.append(std::string_view(parts)), ...);
    return out;
}

// Span{2, 8} becomes "[2,8)".
inline std::string span_text(Span span) {
    return cat("[", std::to_string(span.start), ",", std::to_string(span.end), ")");
}

// A failing ASSERT here returns only from this helper, so the caller keeps going. The final
// pointer comparison proves the text views the source rather than a copy.
inline void expect_slice(std::string_view source, std::string_view text, Span span) {
    ASSERT_LE(span.start, span.end);
    ASSERT_LE(span.end, source.size());
    EXPECT_EQ(text, source.substr(span.start, span.end - span.start)) << span_text(span);
    EXPECT_EQ(text.data(), source.data() + span.start) << "text is not borrowed from the source";
}

inline std::string token_text(std::string_view source, const SyntaxToken& token) {
    expect_slice(source, token.text, token.span);
    // Indexed by the token kind's enumerator value, so this order must follow the enum. For
    // example, a path token prints as P'a.b'.
    static constexpr const char* KINDS[] = {"P", "V", "S", "L", "K", "X", "|"};
    return cat(KINDS[static_cast<int>(token.kind)], "'", token.text, "'");
}

inline std::string tokens_text(std::string_view source, const std::vector<SyntaxToken>& tokens) {
    std::string out;
    for (const SyntaxToken& token : tokens) {
        // A separator space goes only between items, never before the first.
        out += cat(out.empty() ? "" : " ", token_text(source, token));
    }
    return out;
}

// Declared ahead because node_text and nodes_text call each other for block children.
std::string nodes_text(std::string_view source, const std::vector<Node>& nodes);

// T text, C comment, E expression (E3 for triple braces), B block, R raw block, I invalid.
inline std::string node_text(std::string_view source, const Node& node) {
    const std::string span = span_text(node.span);
    if (const auto* text = std::get_if<TextNode>(&node.kind)) {
        expect_slice(source, text->text, node.span);
        return cat("T", span);
    }
    if (const auto* comment = std::get_if<CommentNode>(&node.kind)) {
        // A comment's text is checked against its own text_span, not against the node span.
        expect_slice(source, comment->text, comment->text_span);
        return cat("C", span, "'", comment->text, "'");
    }
    if (const auto* expression = std::get_if<ExpressionNode>(&node.kind)) {
        // Unescaped expressions print as E3. The content span follows "c", and the tokens sit
        // inside braces.
        return cat(expression->escaped ? "E" : "E3", span, "c", span_text(expression->content_span),
                   "{", tokens_text(source, expression->tokens), "}");
    }
    if (const auto* block = as_block(node)) {
        expect_slice(source, block->helper_name, block->helper_name_span);
        std::string out =
            cat("B", span, " ", block->helper_name, span_text(block->helper_name_span), " (",
                tokens_text(source, block->params), ")");
        if (block->alias) {
            out += cat(" alias ", token_text(source, *block->alias));
        }
        out += cat(" open", span_text(block->open_span), "c", span_text(block->open_content_span));
        out += cat(" {", nodes_text(source, block->children), "}");
        // Without an else span, the else children must be empty, since nothing else prints them.
        if (block->else_span) {
            out += cat(" else", span_text(*block->else_span), "{",
                       nodes_text(source, block->else_children), "}");
        } else {
            EXPECT_TRUE(block->else_children.empty());
        }
        if (block->close_span) {
            out += cat(" close", span_text(*block->close_span));
        }
        return out;
    }
    if (const auto* raw = as_raw(node)) {
        expect_slice(source, raw->name, raw->name_span);
        expect_slice(source, raw->content, raw->content_span);
        std::string out = cat("R", span, "'", raw->name, "' open", span_text(raw->open_span),
                              " content", span_text(raw->content_span));
        if (raw->close_span) {
            out += cat(" close", span_text(*raw->close_span));
        }
        return out;
    }
    // Any other alternative makes std::get throw std::bad_variant_access.
    const auto& invalid = std::get<InvalidNode>(node.kind);
    expect_slice(source, invalid.text, node.span);
    return cat("I", span);
}

inline std::string nodes_text(std::string_view source, const std::vector<Node>& nodes) {
    std::string out;
    for (const Node& node : nodes) {
        out += cat(out.empty() ? "" : " ", node_text(source, node));
    }
    return out;
}

// One line per diagnostic: code, span and message.
inline std::string diagnostics_text(const std::vector<TemplateDiagnostic>& diagnostics) {
    std::string out;
    for (const TemplateDiagnostic& diagnostic : diagnostics) {
        // The text form leaves out severity, so every diagnostic is required to be an error.
        EXPECT_EQ(diagnostic.severity, Severity::Error);
        out += cat(diagnostic_kind_code(diagnostic.kind), span_text(diagnostic.span), " ",
                   diagnostic.message, "\n");
    }
    return out;
}

} // namespace corvex::testing
