// The one walk over a syntax tree: pre-order, with an explicit stack, so that
// nesting as deep as the input makes costs no call-stack depth.
#pragma once

#include "corvex/syntax.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace corvex {

// What a visitor asks of the walk after each call.
enum class WalkStep : std::uint8_t {
    Continue, // go on: into the branch just announced, or to the next node
    Skip,     // from `enter_block`: skip both branches; from `else_branch`: skip that branch
    Stop,     // end the walk at once; no further calls
};

// A visitor with nothing to do; a visitor derives from it and hides the calls it needs.
//   enter_block  a block, before its main branch
//   else_branch  after the main branch of a block with an else tag, before the else branch
//   leave_block  after the block's branches; once for every block entered, skipped or not
//   leaf         any other node
struct TreeVisitor {
    WalkStep enter_block(const Node&, const BlockNode&) { return WalkStep::Continue; }
    WalkStep else_branch(const Node&, const BlockNode&) { return WalkStep::Continue; }
    WalkStep leave_block(const Node&, const BlockNode&) { return WalkStep::Continue; }
    WalkStep leaf(const Node&) { return WalkStep::Continue; }
};

// Walks `nodes` and everything below them in document order: a block, its main branch, its
// else branch, then its later siblings. False when the visitor stopped the walk.
template <class Visitor> bool walk_tree(std::span<const Node> nodes, Visitor& visitor) {
    // One frame per node list being walked. Frames are read by index and copied, never held
    // by reference, since a push may move them.
    struct Frame {
        std::span<const Node> list;
        std::size_t next;
        const Node* owner; // the block node whose branch this is; null for `nodes`
        bool in_else;
    };
    std::vector<Frame> stack{{nodes, 0, nullptr, false}};
    while (!stack.empty()) {
        const std::size_t top = stack.size() - 1;
        if (stack[top].next < stack[top].list.size()) {
            const Node& node = stack[top].list[stack[top].next++];
            const BlockNode* block = as_block(node);
            if (block == nullptr) {
                if (visitor.leaf(node) == WalkStep::Stop) {
                    return false;
                }
                continue;
            }
            const WalkStep step = visitor.enter_block(node, *block);
            if (step == WalkStep::Stop) {
                return false;
            }
            if (step == WalkStep::Skip) {
                if (visitor.leave_block(node, *block) == WalkStep::Stop) {
                    return false;
                }
                continue;
            }
            stack.push_back(Frame{block->children, 0, &node, false});
            continue;
        }
        const Node* owner = stack[top].owner;
        if (owner == nullptr) {
            stack.pop_back();
            continue;
        }
        const BlockNode& block = *as_block(*owner);
        if (!stack[top].in_else && block.else_span) {
            const WalkStep step = visitor.else_branch(*owner, block);
            if (step == WalkStep::Stop) {
                return false;
            }
            stack[top] = Frame{step == WalkStep::Skip ? std::span<const Node>{}
                                                      : std::span<const Node>(block.else_children),
                               0, owner, true};
            continue;
        }
        stack.pop_back();
        if (visitor.leave_block(*owner, block) == WalkStep::Stop) {
            return false;
        }
    }
    return true;
}

} // namespace corvex
