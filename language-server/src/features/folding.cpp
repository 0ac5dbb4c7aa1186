// Folding regions: one per block, from the end of its open tag to the start
// of its close tag. All offsets are converted in one pass, so 100,000 nested
// blocks cost no text scan per block.
#include "folding.h"

#include "corvex/syntax.h"
#include "corvex/walk.h"
#include "positions.h"

#include <utility>

namespace corvex::features {

namespace {

// Appends the regions of the blocks among `nodes` and inside them, in pre-order.
void collect_folding_ranges(std::string_view text, const std::vector<Node>& nodes,
                            std::vector<lsp::FoldingRange>& ranges) {
    // The closed blocks in pre-order, and for each the span to fold.
    struct Closed : TreeVisitor {
        std::vector<const BlockNode*> blocks;
        std::vector<Span> spans;
        WalkStep enter_block(const Node&, const BlockNode& block) {
            if (block.close_span) {
                blocks.push_back(&block);
                spans.push_back(Span{block.open_span.end, block.close_span->start});
            }
            return WalkStep::Continue;
        }
    } walk;
    walk_tree(nodes, walk);
    const std::vector<const BlockNode*>& closed = walk.blocks;
    const std::vector<lsp::Range> folds = lsp::spans_to_ranges(text, walk.spans);
    for (std::size_t i = 0; i < closed.size(); ++i) {
        const lsp::Position start = folds[i].start;
        const lsp::Position end = folds[i].end;
        if (start.line >= end.line) {
            continue;
        }
        lsp::FoldingRange range;
        range.start_line = start.line;
        range.start_character = start.character;
        range.end_line = end.line;
        range.end_character = end.character;
        range.kind = "region";
        range.collapsed_text = std::string(closed[i]->helper_name) + " \u2026";
        ranges.push_back(std::move(range));
    }
}

} // namespace

std::vector<lsp::FoldingRange> folding_ranges(std::string_view text) {
    const SyntaxTree tree = parse_template(text);
    std::vector<lsp::FoldingRange> ranges;
    collect_folding_ranges(text, tree.nodes, ranges);
    return ranges;
}

} // namespace corvex::features
