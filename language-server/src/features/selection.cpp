// Selection ranges: every piece of the tree that holds the cursor, smallest
// first, each kept only when it contains the one before.
#include "selection.h"

#include "corvex/syntax.h"
#include "corvex/walk.h"
#include "positions.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace corvex::features {
namespace {

bool contains(Span outer, Span inner) {
    return outer.start <= inner.start && inner.end <= outer.end;
}

// Appends the spans of `nodes`, and of the nodes and tokens inside them, that
// hold `offset`, outermost first.
void collect_enclosing_spans(const std::vector<Node>& nodes, std::uint64_t offset,
                             std::vector<Span>& spans) {
    // Every node that holds the offset, with the pieces inside it that do; the
    // branches of blocks that do not hold it are skipped.
    struct Enclosing : TreeVisitor {
        std::uint64_t offset;
        std::vector<Span>& spans;
        Enclosing(std::uint64_t at, std::vector<Span>& out) : offset(at), spans(out) {}
        WalkStep enter_block(const Node& node, const BlockNode& block) {
            if (!holds(node.span, offset)) {
                return WalkStep::Skip;
            }
            spans.push_back(node.span);
            if (holds(block.open_content_span, offset)) {
                spans.push_back(block.open_content_span);
            }
            return WalkStep::Continue;
        }
        WalkStep leaf(const Node& node) {
            if (!holds(node.span, offset)) {
                return WalkStep::Continue;
            }
            spans.push_back(node.span);
            if (const auto* expression = std::get_if<ExpressionNode>(&node.kind)) {
                if (holds(expression->content_span, offset)) {
                    spans.push_back(expression->content_span);
                }
                for (const SyntaxToken& token : expression->tokens) {
                    if (holds(token.span, offset)) {
                        spans.push_back(token.span);
                        break;
                    }
                }
            }
            return WalkStep::Continue;
        }
    } enclosing{offset, spans};
    walk_tree(nodes, enclosing);
}

// The chain of one position: the smallest piece around it, then ever larger
// ones, each containing the one before, up to the whole text.
lsp::SelectionRange build_selection_range(std::string_view text, const SyntaxTree& tree,
                                          lsp::Position position) {
    const std::uint64_t offset = lsp::position_to_offset(text, position.line, position.character);
    std::vector<Span> spans{Span{0, text.size()}};
    collect_enclosing_spans(tree.nodes, offset, spans);
    std::stable_sort(spans.begin(), spans.end(),
                     [](Span a, Span b) { return a.end - a.start < b.end - b.start; });
    // Each kept span contains the one kept before it and differs from it. Two
    // sibling nodes that meet at the cursor both hold it; the larger of them
    // does not contain the smaller and is left out, so every parent range
    // contains its child as the protocol requires.
    std::vector<Span> chain;
    for (const Span span : spans) {
        if (chain.empty() || (span != chain.back() && contains(span, chain.back()))) {
            chain.push_back(span);
        }
    }
    const std::vector<lsp::Range> ranges = lsp::spans_to_ranges(text, chain);
    std::unique_ptr<lsp::SelectionRange> link;
    for (std::size_t i = chain.size(); i-- > 0;) {
        link = std::make_unique<lsp::SelectionRange>(ranges[i], std::move(link));
    }
    return std::move(*link);
}

} // namespace

std::vector<lsp::SelectionRange> selection_ranges(std::string_view text,
                                                  std::span<const lsp::Position> positions) {
    const SyntaxTree tree = parse_template(text);
    std::vector<lsp::SelectionRange> ranges;
    ranges.reserve(positions.size());
    for (const lsp::Position position : positions) {
        ranges.push_back(build_selection_range(text, tree, position));
    }
    return ranges;
}

} // namespace corvex::features
