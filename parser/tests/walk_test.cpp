/*
 * Tests walk_tree with visitors built on TreeVisitor. The walk calls enter_block, else_branch,
 * leave_block and leaf in document order, and a Skip or Stop return changes what follows. A
 * recording visitor writes one word per call so whole walks compare as strings. A counting visitor
 * walks DEEP_LEVELS nested blocks, each with an else branch and a text leaf, and checks that depth
 * rises and falls back to zero.
 */
#include "corvex/walk.h"

#include "deep_template.h"

#include <gtest/gtest.h>

#include <string>

namespace corvex {
namespace {

// Writes every call as a word, and skips or stops at the blocks named so.
struct Recorder : TreeVisitor {
    // The log gets "<name " on enter, "| " on else and "name> " on leave. A leaf adds its text, or
    // "{}" when it is not text.
    std::string log;
    std::string_view skip_block, skip_else, stop_at;

    WalkStep enter_block(const Node&, const BlockNode& block) {
        log += "<" + std::string(block.helper_name) + " ";
        // Stop is tested before skip, and the enter is already logged when it returns.
        if (block.helper_name == stop_at) {
            return WalkStep::Stop;
        }
        // Unless the name matches skip_block, the walk descends into the block.
        return block.helper_name == skip_block ? WalkStep::Skip : WalkStep::Continue;
    }
    WalkStep else_branch(const Node&, const BlockNode& block) {
        log += "| ";
        return block.helper_name == skip_else ? WalkStep::Skip : WalkStep::Continue;
    }
    WalkStep leave_block(const Node&, const BlockNode& block) {
        log += std::string(block.helper_name) + "> ";
        return WalkStep::Continue;
    }
    WalkStep leaf(const Node& node) {
        if (const auto* text = std::get_if<TextNode>(&node.kind)) {
            log += std::string(text->text) + " ";
        } else {
            log += "{} ";
        }
        return WalkStep::Continue;
    }
};

TEST(WalkTree, CallsInDocumentOrderAndHonoursSkipAndStop) {
    const SyntaxTree tree = parse_template(
        "a{{#if x}}b{{#each y}}c{{else}}d{{/each}}{{else}}e{{/if}}{{v}}{{#with z}}f{{/with}}");
    struct Case {
        std::string_view skip_block, skip_else, stop_at;
        std::string log;
        bool finished;
    };
    // Skipping each drops c, the else mark and d, but still logs "each>". Skipping its else logs
    // "|" but not d. Stopping at each logs nothing after "<each ", and walk_tree returns false.
    const Case cases[] = {
        {"", "", "", "a <if b <each c | d each> | e if> {} <with f with> ", true},
        // A skipped block is still left; its else branch is not announced.
        {"each", "", "", "a <if b <each each> | e if> {} <with f with> ", true},
        {"", "each", "", "a <if b <each c | each> | e if> {} <with f with> ", true},
        {"", "", "each", "a <if b <each ", false},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        recorder.skip_block = c.skip_block;
        recorder.skip_else = c.skip_else;
        recorder.stop_at = c.stop_at;
        // walk_tree reports true only when the walk ran to the end without a Stop.
        EXPECT_EQ(walk_tree(tree.nodes, recorder), c.finished);
        EXPECT_EQ(recorder.log, c.log);
    }
}

TEST(WalkTree, HundredThousandNestedBlocks) {
    constexpr std::size_t DEPTH = testing::DEEP_LEVELS;
    const SyntaxTree tree =
        parse_template(testing::nested_template("{{#if a}}x{{else}}", "", "{{/if}}"));
    struct Counter : TreeVisitor {
        std::size_t depth = 0, deepest = 0, leaves = 0, elses = 0;
        WalkStep enter_block(const Node&, const BlockNode&) {
            // The pre-increment makes the maximum record the nesting level of the block just
            // entered.
            deepest = std::max(deepest, ++depth);
            return WalkStep::Continue;
        }
        WalkStep else_branch(const Node&, const BlockNode&) {
            ++elses;
            return WalkStep::Continue;
        }
        WalkStep leave_block(const Node&, const BlockNode&) {
            --depth;
            return WalkStep::Continue;
        }
        WalkStep leaf(const Node&) {
            ++leaves;
            return WalkStep::Continue;
        }
    } counter;
    EXPECT_TRUE(walk_tree(tree.nodes, counter));
    EXPECT_EQ(counter.deepest, std::size_t{DEPTH});
    // A depth of zero shows that every enter was matched by a leave.
    EXPECT_EQ(counter.depth, 0u);
    EXPECT_EQ(counter.elses, std::size_t{DEPTH});
    EXPECT_EQ(counter.leaves, std::size_t{DEPTH});
}

} // namespace
} // namespace corvex
