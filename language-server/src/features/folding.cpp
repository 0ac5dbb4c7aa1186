// Outlines of a template's blocks: folding regions between open and close
// tags, and nested document symbols. Both walk the tree with explicit stacks
// and convert all their offsets in one pass, so 100,000 nested blocks cost
// neither the call stack nor one text scan per block.
#include "features/editor.h"

#include <algorithm>
#include <utility>

namespace corvex::server {
namespace {

// The name sent for a block whose tag has no helper name: the protocol wants
// a symbol name that is not empty.
constexpr std::string_view UNNAMED_BLOCK = "(unnamed block)";

// A block met in a pre-order walk and the index of its enclosing block.
struct WalkedBlock {
    const Node* node;
    const BlockNode* block;
    std::size_t parent;
};

constexpr std::size_t NO_PARENT = static_cast<std::size_t>(-1);

// Every block among `nodes` and inside them, in pre-order: a block, then the
// blocks of its main branch, then those of its else branch.
std::vector<WalkedBlock> walk_blocks(std::span<const Node> nodes) {
    struct Frame {
        std::span<const Node> list;
        std::size_t next;
        std::size_t parent;
    };
    std::vector<WalkedBlock> blocks;
    std::vector<Frame> stack{{nodes, 0, NO_PARENT}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next >= frame.list.size()) {
            stack.pop_back();
            continue;
        }
        const Node& node = frame.list[frame.next++];
        const auto* block = as_block(node);
        if (block == nullptr) {
            continue;
        }
        const std::size_t index = blocks.size();
        blocks.push_back(WalkedBlock{&node, block, frame.parent});
        stack.push_back(Frame{block->else_children, 0, index});
        stack.push_back(Frame{block->children, 0, index});
    }
    return blocks;
}

// The symbols of the blocks among `nodes`, nested as the blocks are.
std::vector<DocumentSymbol> symbols_of(std::string_view text, std::span<const Node> nodes) {
    const std::vector<WalkedBlock> blocks = walk_blocks(nodes);
    std::vector<std::uint64_t> offsets;
    offsets.reserve(blocks.size() * 4);
    for (const WalkedBlock& walked : blocks) {
        offsets.push_back(walked.node->span.start);
        offsets.push_back(walked.node->span.end);
        offsets.push_back(walked.block->helper_name_span.start);
        offsets.push_back(walked.block->helper_name_span.end);
    }
    const std::vector<Position> positions = offsets_to_positions(text, offsets);

    // Built from the last block back: every block's nested blocks follow it in
    // pre-order, so their symbols are complete before its own. Each list
    // collects its symbols backwards and is turned round once complete.
    std::vector<std::vector<DocumentSymbol>> nested(blocks.size());
    std::vector<DocumentSymbol> top;
    for (std::size_t i = blocks.size(); i-- > 0;) {
        const BlockNode& block = *blocks[i].block;
        const Span content = block.open_content_span;
        DocumentSymbol symbol;
        symbol.name =
            block.helper_name.empty() ? std::string(UNNAMED_BLOCK) : std::string(block.helper_name);
        symbol.detail = std::string(text.substr(content.start, content.end - content.start));
        symbol.kind = 3;
        symbol.range = Range{positions[i * 4], positions[i * 4 + 1]};
        symbol.selection_range = Range{positions[i * 4 + 2], positions[i * 4 + 3]};
        std::reverse(nested[i].begin(), nested[i].end());
        symbol.children = std::move(nested[i]);
        const std::size_t parent = blocks[i].parent;
        (parent == NO_PARENT ? top : nested[parent]).push_back(std::move(symbol));
    }
    std::reverse(top.begin(), top.end());
    return top;
}

} // namespace

void collect_folding_ranges(std::string_view text, const std::vector<Node>& nodes,
                            std::vector<FoldingRange>& ranges) {
    std::vector<const BlockNode*> closed;
    std::vector<std::uint64_t> offsets;
    for (const WalkedBlock& walked : walk_blocks(nodes)) {
        if (walked.block->close_span) {
            closed.push_back(walked.block);
            offsets.push_back(walked.block->open_span.end);
            offsets.push_back(walked.block->close_span->start);
        }
    }
    const std::vector<Position> positions = offsets_to_positions(text, offsets);
    for (std::size_t i = 0; i < closed.size(); ++i) {
        const Position start = positions[i * 2];
        const Position end = positions[i * 2 + 1];
        if (start.line >= end.line) {
            continue;
        }
        FoldingRange range;
        range.start_line = start.line;
        range.start_character = start.character;
        range.end_line = end.line;
        range.end_character = end.character;
        range.kind = "region";
        range.collapsed_text = std::string(closed[i]->helper_name) + " \u2026";
        ranges.push_back(std::move(range));
    }
}

std::vector<FoldingRange> folding_ranges(std::string_view text) {
    const SyntaxTree tree = parse_template(text);
    std::vector<FoldingRange> ranges;
    collect_folding_ranges(text, tree.nodes, ranges);
    return ranges;
}

std::vector<DocumentSymbol> collect_child_symbols(std::string_view text,
                                                  const std::vector<Node>& nodes) {
    return symbols_of(text, nodes);
}

std::optional<DocumentSymbol> block_symbol(std::string_view text, const Node& node) {
    if (as_block(node) == nullptr) {
        return std::nullopt;
    }
    std::vector<DocumentSymbol> symbols = symbols_of(text, std::span<const Node>(&node, 1));
    return std::move(symbols.front());
}

std::vector<DocumentSymbol> document_symbols(std::string_view text) {
    const SyntaxTree tree = parse_template(text);
    return collect_child_symbols(text, tree.nodes);
}

} // namespace corvex::server
