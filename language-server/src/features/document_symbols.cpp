// Document symbols: one per block, nested as the blocks are. The blocks are
// walked once and all offsets converted in one pass, and the nesting is built
// without recursion, so 100,000 nested blocks cost neither the call stack nor
// one text scan per block.
#include "document_symbols.h"

#include "corvex/syntax.h"
#include "corvex/walk.h"
#include "positions.h"

#include <algorithm>
#include <utility>

namespace corvex::features {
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
    struct Collector : TreeVisitor {
        std::vector<WalkedBlock> blocks;
        std::vector<std::size_t> open{NO_PARENT}; // indexes of the enclosing blocks
        WalkStep enter_block(const Node& node, const BlockNode& block) {
            open.push_back(blocks.size());
            blocks.push_back(WalkedBlock{&node, &block, open[open.size() - 2]});
            return WalkStep::Continue;
        }
        WalkStep leave_block(const Node&, const BlockNode&) {
            open.pop_back();
            return WalkStep::Continue;
        }
    } collector;
    walk_tree(nodes, collector);
    return std::move(collector.blocks);
}

// The symbols of the blocks among `nodes`, nested as the blocks are.
std::vector<lsp::DocumentSymbol> symbols_of(std::string_view text, std::span<const Node> nodes) {
    const std::vector<WalkedBlock> blocks = walk_blocks(nodes);
    std::vector<Span> spans;
    spans.reserve(blocks.size() * 2);
    for (const WalkedBlock& walked : blocks) {
        spans.push_back(walked.node->span);
        spans.push_back(walked.block->helper_name_span);
    }
    const std::vector<lsp::Range> ranges = lsp::spans_to_ranges(text, spans);

    // Built from the last block back: every block's nested blocks follow it in
    // pre-order, so their symbols are complete before its own. Each list
    // collects its symbols backwards and is turned round once complete.
    std::vector<std::vector<lsp::DocumentSymbol>> nested(blocks.size());
    std::vector<lsp::DocumentSymbol> top;
    for (std::size_t i = blocks.size(); i-- > 0;) {
        const BlockNode& block = *blocks[i].block;
        const Span content = block.open_content_span;
        lsp::DocumentSymbol symbol;
        symbol.name =
            block.helper_name.empty() ? std::string(UNNAMED_BLOCK) : std::string(block.helper_name);
        symbol.detail = std::string(text.substr(content.start, content.end - content.start));
        symbol.kind = lsp::SYMBOL_KIND_NAMESPACE;
        symbol.range = ranges[i * 2];
        symbol.selection_range = ranges[i * 2 + 1];
        std::reverse(nested[i].begin(), nested[i].end());
        symbol.children = std::move(nested[i]);
        const std::size_t parent = blocks[i].parent;
        (parent == NO_PARENT ? top : nested[parent]).push_back(std::move(symbol));
    }
    std::reverse(top.begin(), top.end());
    return top;
}

} // namespace

std::vector<lsp::DocumentSymbol> document_symbols(std::string_view text) {
    const SyntaxTree tree = parse_template(text);
    return symbols_of(text, tree.nodes);
}

} // namespace corvex::features
