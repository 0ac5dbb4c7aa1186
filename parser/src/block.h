// The built-in block helpers of `corvex/scope.h`: their openers and open blocks.
#pragma once

#include "compiler.h"
#include "corvex/scope.h"

namespace corvex {

// The local of a block in its else branch, where the bound value does not exist.
const BlockLocal& no_local();

// The open block of every built-in helper but `each` and `each_ref`: its code
// ends with one "}"; `if`, `unless`, `if_some` and `if_some_ref` continue with
// "}else{" into an else branch, which does not see the block's local.
class PlainBlock final : public BlockScope {
public:
    explicit PlainBlock(const BlockHelperScope& helper = BLOCK_HELPER_SCOPES[0],
                        BlockLocal local = {})
        : helper_(&helper), local_(std::move(local)) {}
    expected<void, TemplateError> handle_else(const ExpressionSource& source,
                                              std::string& output) override;
    const BlockLocal& local_name() const override {
        return in_else_ && helper_->else_sees_enclosing() ? no_local() : local_;
    }

private:
    const BlockHelperScope* helper_;
    BlockLocal local_;
    bool in_else_ = false;
};

// The open block of `each` and `each_ref`: a loop whose header gains an
// item counter once "@index" is used, and an emptiness flag with `else`,
// whose branch runs after the loop and so sees neither the item nor its
// private variables.
class EachBlock final : public BlockScope {
public:
    // Registers the loop header in `open_loops`, which must outlive the block.
    EachBlock(BlockLocal local, std::uint64_t depth, std::vector<LoopHeader*>& open_loops);
    void close(std::string& output) override;
    expected<void, TemplateError> resolve_private(std::uint64_t depth,
                                                  const ExpressionSource& source,
                                                  std::string_view name,
                                                  std::string& output) override;
    expected<void, TemplateError> handle_else(const ExpressionSource& source,
                                              std::string& output) override;
    const BlockLocal& local_name() const override { return in_else_ ? no_local() : local_; }

    // Positions of the loop header in the output, kept current.
    LoopHeader header;
    // Removes the header from the open loops (on close, or a failed open).
    void unregister();

private:
    // Inserts `text` at `position` of the output and moves the headers of
    // the each blocks opened inside this one.
    void insert(std::string& output, std::uint64_t position, std::string_view text);

    BlockLocal local_;
    std::uint64_t depth_;
    bool has_index_ = false;
    bool in_else_ = false;
    std::vector<LoopHeader*>* open_loops_;
    std::size_t loop_index_;
};

// The local of a block: none after the value, or the alias after "as".
expected<BlockLocal, TemplateError> parse_block_alias(std::string_view rest,
                                                      const ExpressionSource& source);

// Writes "if " or "if !" and the condition; `rest` follows the helper name.
expected<void, TemplateError> begin_condition_block(CompileContext& context, std::string_view rest,
                                                    const ExpressionSource& source,
                                                    std::string& output,
                                                    const BlockHelperScope& helper);

// Writes "if let Some(...) = value{".
expected<BlockLocal, TemplateError>
begin_if_some_block(CompileContext& context, std::string_view rest, const ExpressionSource& source,
                    std::string& output, const BlockHelperScope& helper);

// Writes "{let ... = value;".
expected<BlockLocal, TemplateError> begin_with_block(CompileContext& context, std::string_view rest,
                                                     const ExpressionSource& source,
                                                     std::string& output,
                                                     const BlockHelperScope& helper);

// Writes "for ... in value{".
expected<std::unique_ptr<EachBlock>, TemplateError>
begin_each_block(CompileContext& context, std::string_view rest, const ExpressionSource& source,
                 std::string& output, const BlockHelperScope& helper);

} // namespace corvex
