// Document highlights: the block under the cursor is found by its helper name
// or close tag, and both of its names are marked.
#include "highlights.h"

#include "corvex/syntax.h"
#include "corvex/walk.h"
#include "positions.h"

#include <cstdint>
#include <vector>

namespace corvex::features {
namespace {

// The block whose helper name or close tag holds `offset`, or null.
const BlockNode* block_at_offset(const std::vector<Node>& nodes, std::uint64_t offset) {
    // Descends only into the blocks that hold the offset.
    struct Search : TreeVisitor {
        std::uint64_t offset = 0;
        const BlockNode* found = nullptr;
        WalkStep enter_block(const Node& node, const BlockNode& block) {
            if (!holds(node.span, offset)) {
                return WalkStep::Skip;
            }
            if (holds(block.helper_name_span, offset) ||
                (block.close_span && holds(*block.close_span, offset))) {
                found = &block;
                return WalkStep::Stop;
            }
            return WalkStep::Continue;
        }
    } search;
    search.offset = offset;
    walk_tree(nodes, search);
    return search.found;
}

} // namespace

std::vector<lsp::DocumentHighlight> document_highlights(std::string_view text,
                                                        lsp::Position position) {
    const std::uint64_t offset = lsp::position_to_offset(text, position.line, position.character);
    const SyntaxTree tree = parse_template(text);
    const BlockNode* block = block_at_offset(tree.nodes, offset);
    std::vector<lsp::DocumentHighlight> highlights;
    if (block == nullptr) {
        return highlights;
    }
    // The helper name, then the close tag's name when there is one.
    std::vector<Span> spans{block->helper_name_span};
    if (block->close_name_span) {
        spans.push_back(*block->close_name_span);
    }
    for (const lsp::Range& range : lsp::spans_to_ranges(text, spans)) {
        highlights.push_back(lsp::DocumentHighlight{range, lsp::HIGHLIGHT_KIND_TEXT});
    }
    return highlights;
}

} // namespace corvex::features
