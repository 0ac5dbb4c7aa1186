// How the compiler reads the name at one place: the blocks around the place
// are opened on a real compile context, then the tag there is compiled with
// a probe that notes how the name under the offset is read.
#include "corvex/name_at.h"

#include "compiler.h"
#include "corvex/walk.h"

#include <utility>

namespace corvex {

namespace {

// One block around the place, and whether the place is in its else branch.
struct EnclosingBlock {
    const BlockNode* block;
    bool in_else;
};

// The blocks around `offset`, outermost first, and the expression tag that holds it.
struct Place {
    std::vector<EnclosingBlock> blocks;
    const Node* tag = nullptr;
};

// Finds the place as the cursor token is found: only blocks that hold the
// offset are entered, and the first expression tag that holds it ends the search.
Place find_place(const std::vector<Node>& nodes, std::uint64_t offset) {
    struct Search : TreeVisitor {
        std::uint64_t offset = 0;
        Place place;
        WalkStep enter_block(const Node& node, const BlockNode& block) {
            // Pushed for every block, as every block is left once, skipped or not.
            place.blocks.push_back(EnclosingBlock{&block, false});
            if (!holds(node.span, offset)) {
                return WalkStep::Skip;
            }
            return holds(block.helper_name_span, offset) ? WalkStep::Stop : WalkStep::Continue;
        }
        WalkStep else_branch(const Node&, const BlockNode&) {
            place.blocks.back().in_else = true;
            return WalkStep::Continue;
        }
        WalkStep leave_block(const Node&, const BlockNode&) {
            place.blocks.pop_back();
            return WalkStep::Continue;
        }
        WalkStep leaf(const Node& node) {
            if (std::holds_alternative<ExpressionNode>(node.kind) && holds(node.span, offset)) {
                place.tag = &node;
                return WalkStep::Stop;
            }
            return WalkStep::Continue;
        }
    } search;
    search.offset = offset;
    walk_tree(nodes, search);
    return std::move(search.place);
}

} // namespace

NameAt name_at(const SyntaxTree& tree, std::uint64_t offset) {
    const Place place = find_place(tree.nodes, offset);
    if (place.tag == nullptr) {
        return {};
    }
    const std::string_view text = tree.source;
    const Compiler compiler = new_compiler(CompilerOptions{.write_var = "f", .this_var = "self"},
                                           default_block_helpers());
    NameProbe probe{text.data(), offset, std::nullopt};
    CompileContext context{{}, compiler.blocks, compiler.helper_map, {}, {}, 0, nullptr};
    push_scope(context, std::make_unique<RootScope>(compiler.options.this_var));
    std::string output;
    std::vector<OutputSegment> segments;
    for (const EnclosingBlock& enclosing : place.blocks) {
        if (!open_block(compiler, text, *enclosing.block, segments, context, output)) {
            return NameAt{NameSource::Refused, {}};
        }
        if (enclosing.in_else &&
            !enter_else(compiler, text, *enclosing.block, segments, context, output)) {
            return NameAt{NameSource::Refused, {}};
        }
    }
    const auto& expression = std::get<ExpressionNode>(place.tag->kind);
    if (!push_expression_segment(text, *place.tag, expression, segments)) {
        return NameAt{NameSource::Refused, {}};
    }
    context.probe = &probe;
    if (!flush_segments(compiler.options.write_var, segments, context, output)) {
        return NameAt{NameSource::Refused, {}};
    }
    return probe.found.value_or(NameAt{});
}

} // namespace corvex
