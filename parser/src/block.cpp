/*
 * Compiles the opening tag of each built-in block helper into the head of a Rust block, and edits
 * that head later when the block needs more. `BuiltinBlock::open` dispatches on the helper's kind.
 * Conditions and bound values become a `PlainBlock`. Each loops become an `EachBlock`, which
 * records the byte positions of its `for` header in the output and registers that header in
 * `context.open_loops`. A later `@index` or else tag then inserts text into the already written
 * header, and each insertion shifts the recorded positions of every loop opened inside. A block
 * must be unregistered when it closes or fails, so that list never outlives its headers.
 */
#include "block.h"

#include <utility>

namespace corvex {

namespace {

// Builds the error for a tag that ends before its value, such as "expected variable after each".
TemplateError missing_value(std::string_view what, const ExpressionSource& source) {
    std::string message = "expected variable after ";
    message += what;
    return expression_error(message, source);
}

// The block's value token, which must follow the helper name.
expected<ExpressionToken, TemplateError>
read_value(std::string_view rest, std::string_view helper_name, const ExpressionSource& source) {
    // The token read yields an error, no token at all, or a token whose `rest` is the text after
    // it.
    auto token = next_token(rest);
    if (!token) {
        return unexpected(std::move(token.error()));
    }
    if (!*token) {
        return unexpected(missing_value(helper_name, source));
    }
    return **token;
}

// The code around the local and the value of a block that binds its value.
struct BindingCode {
    // Emitted in order: `before_local`, the local's name, `before_value`, an optional "&", the
    // compiled value, then `after_value`.
    std::string_view before_local;
    std::string_view before_value;
    std::string_view after_value;
};

// Writes the binding of `if_some` or `with`: the local's name and the value's
// code inside `code`; returns the block's local.
expected<BlockLocal, TemplateError>
begin_bound_block(CompileContext& context, std::string_view rest, const ExpressionSource& source,
                  std::string& output, const BlockHelperScope& helper, const BindingCode& code) {
    auto value = read_value(rest, helper.name, source);
    if (!value) {
        return unexpected(std::move(value.error()));
    }
    // The alias is parsed before anything is written, so a bad alias leaves `output` untouched.
    auto local = parse_block_alias(value->rest, source);
    if (!local) {
        return local;
    }
    output += code.before_local;
    write_local_name(context, output, *local);
    output += code.before_value;
    if (helper.by_reference) {
        output += '&';
    }
    if (auto written = compile_value(context, source, output, *value); !written) {
        return unexpected(std::move(written.error()));
    }
    output += code.after_value;
    return local;
}

using OpenResult = expected<std::unique_ptr<BlockScope>, TemplateError>;

// Opens a block of one built-in helper, by its kind.
class BuiltinBlock final : public BlockFactory {
public:
    explicit BuiltinBlock(const BlockHelperScope& helper) : helper_(helper) {}

    // On success, the returned scope owns whatever the branch must close; `output` has been
    // appended to in place.
    OpenResult open(CompileContext& context, const ExpressionToken& token,
                    const ExpressionSource& source, std::string& output) const override {
        const std::string_view rest = token.rest;
        switch (helper_.kind) {
        case BlockKind::If:
        case BlockKind::Unless: {
            auto begun = begin_condition_block(context, rest, source, output, helper_);
            if (!begun) {
                return unexpected(std::move(begun.error()));
            }
            return std::unique_ptr<BlockScope>(std::make_unique<PlainBlock>(helper_));
        }
        case BlockKind::IfSome:
        case BlockKind::With: {
            auto local = helper_.kind == BlockKind::IfSome
                             ? begin_if_some_block(context, rest, source, output, helper_)
                             : begin_with_block(context, rest, source, output, helper_);
            if (!local) {
                return unexpected(std::move(local.error()));
            }
            return std::unique_ptr<BlockScope>(
                std::make_unique<PlainBlock>(helper_, std::move(*local)));
        }
        case BlockKind::Each: {
            auto block = begin_each_block(context, rest, source, output, helper_);
            if (!block) {
                return unexpected(std::move(block.error()));
            }
            return std::unique_ptr<BlockScope>(std::move(*block));
        }
        }
        // Every `BlockKind` returns from its case above, so control cannot reach here.
        std::unreachable();
    }

private:
    // Refers to an element of `BLOCK_HELPER_SCOPES`, which lives for the whole program.
    const BlockHelperScope& helper_;
};

} // namespace

// Defined here, where the factory type is complete, so the registry's deleter can free it.
void BlockFactoryDelete::operator()(BlockFactory* factory) const {
    delete factory;
}

// A single shared empty local for scopes that bind nothing.
const BlockLocal& no_local() {
    static const BlockLocal NONE;
    return NONE;
}

expected<void, TemplateError> PlainBlock::handle_else(const ExpressionSource& source,
                                                      std::string& output) {
    // For `with` and `with_ref`, which allow no else branch, the base class decides what happens.
    if (!helper_->has_else()) {
        return BlockScope::handle_else(source, output);
    }
    in_else_ = true;
    // Closes the `if` or `if let` body and opens its else arm; the block's close then ends that
    // arm.
    output += "}else{";
    return {};
}

// `loop_index_` is the list size before the push, so it is this header's slot, and every slot
// after it belongs to a loop opened inside this one.
EachBlock::EachBlock(BlockLocal local, std::uint64_t depth, std::vector<LoopHeader*>& open_loops)
    : local_(std::move(local)), depth_(depth), open_loops_(&open_loops),
      loop_index_(open_loops.size()) {
    open_loops.push_back(&header);
}

void EachBlock::unregister() {
    if (open_loops_ != nullptr) {
        // Truncating to this loop's slot also drops any inner loops still listed; clearing the
        // pointer makes a second call do nothing.
        open_loops_->resize(loop_index_);
        open_loops_ = nullptr;
    }
}

void EachBlock::close(std::string& output) {
    // With an else branch, the first brace ends the `if <flag>` arm and the second ends the block
    // that `handle_else` opened before the `for`.
    output += in_else_ ? "}}" : "}";
    unregister();
}

void EachBlock::insert(std::string& output, std::uint64_t position, std::string_view text) {
    // This loop's own header positions are not shifted here; each caller adjusts them itself.
    output.insert(position, text);
    // Every each block opened inside this one has its header further on.
    if (open_loops_ != nullptr) {
        // Every one of the six positions in each inner header moves by the inserted length.
        for (std::size_t i = loop_index_ + 1; i < open_loops_->size(); ++i) {
            LoopHeader& inner = *(*open_loops_)[i];
            for (std::uint64_t* field : {&inner.for_start, &inner.local_start, &inner.local_end,
                                         &inner.value_start, &inner.value_end, &inner.body_start}) {
                *field += text.size();
            }
        }
    }
}

expected<void, TemplateError> EachBlock::resolve_private(std::uint64_t depth,
                                                         const ExpressionSource& source,
                                                         std::string_view name,
                                                         std::string& output) {
    if (name != "key" && name != "value" && name != "index") {
        std::string message = "unexpected variable ";
        message += name;
        return unexpected(expression_error(message, source));
    }
    if (in_else_) {
        std::string message = "@";
        message += name;
        message += " is not available in an each else branch";
        return unexpected(expression_error(message, source));
    }
    if (name != "index") {
        // @key and @value read the pair the loop yields, `.0` and `.1` of the local, named with
        // the `depth` passed in; the counter is named with the block's own `depth_`.
        const std::string_view local =
            local_.kind == BlockLocal::Kind::Alias ? std::string_view(local_.alias) : "this";
        write_suffixed_name(depth, local, output);
        output += name == "key" ? ".0" : ".1";
        return {};
    }
    // Only the first @index rewrites the header, from "for L in V{" to "for (C,L) in
    // ::std::iter::IntoIterator::into_iter(V).enumerate(){", where C is this block's counter.
    if (!has_index_) {
        has_index_ = true;
        // Right to left, so each insertion leaves the positions to its left valid.
        std::string counter = "(";
        write_suffixed_name(depth_, "_index", counter);
        counter += ',';
        constexpr std::string_view ENUMERATE = ").enumerate()";
        constexpr std::string_view INTO_ITER = "::std::iter::IntoIterator::into_iter(";
        // Inserting at value_end first, then value_start, local_end and local_start, keeps each
        // later position valid, because every insertion lands to the right of the next one.
        insert(output, header.value_end, ENUMERATE);
        insert(output, header.value_start, INTO_ITER);
        insert(output, header.local_end, ")");
        insert(output, header.local_start, counter);
        // With a counter of length c, local_end moves by c; V now starts after c + 1 +
        // INTO_ITER.size() added bytes; the body also moves by ENUMERATE.size() more. for_start
        // and local_start stay.
        header.local_end += counter.size();
        header.value_start += counter.size() + 1 + INTO_ITER.size();
        header.value_end += counter.size() + 1 + INTO_ITER.size();
        header.body_start += counter.size() + 1 + INTO_ITER.size() + ENUMERATE.size();
    }
    write_suffixed_name(depth_, "_index", output);
    return {};
}

expected<void, TemplateError> EachBlock::handle_else(const ExpressionSource& source,
                                                     std::string& output) {
    if (in_else_) {
        return unexpected(expression_error("duplicate else", source));
    }
    in_else_ = true;
    // The flag starts true before the loop and is cleared by any pass, so the `if` after the loop
    // runs the else branch only when the loop ran no pass.
    std::string flag;
    write_suffixed_name(depth_, "_empty", flag);
    const std::string reset = flag + "=false;";
    const std::string declare = "{let mut " + flag + "=true;";
    // The reset goes in at body_start before the declaration goes in at for_start, since
    // body_start lies to the right and stays valid until then.
    insert(output, header.body_start, reset);
    insert(output, header.for_start, declare);
    // Moving body_start past the reset makes a later @index insertion land after it.
    header.body_start += reset.size();
    for (std::uint64_t* field : {&header.for_start, &header.local_start, &header.local_end,
                                 &header.value_start, &header.value_end, &header.body_start}) {
        *field += declare.size();
    }
    // Closes the `for` body and opens the else branch: "{let mut F=true;for L in V{F=false;…}if
    // F{…".
    output += "}if ";
    output += flag;
    output += '{';
    return {};
}

expected<BlockLocal, TemplateError> parse_block_alias(std::string_view rest,
                                                      const ExpressionSource& source) {
    auto token = next_token(rest);
    if (!token) {
        return unexpected(std::move(token.error()));
    }
    if (!*token) {
        // No token after the value means the block binds its value as `this`.
        return BlockLocal{BlockLocal::Kind::This, {}};
    }
    if ((*token)->value != "as") {
        std::string message = "unexpected token ";
        message += (*token)->value;
        return unexpected(expression_error(message, source));
    }
    std::string_view remaining = (*token)->rest;
    // Lone "|" tokens after "as" are skipped, so the first other token is the alias, with any bars
    // around it trimmed: "as |item|" and "as | item |" both give "item".
    while (true) {
        auto alias = next_token(remaining);
        if (!alias) {
            return unexpected(std::move(alias.error()));
        }
        if (!*alias) {
            return unexpected(expression_error("expected variable after as", source));
        }
        if ((*alias)->value != "|") {
            return BlockLocal{BlockLocal::Kind::Alias, std::string(trim_bars((*alias)->value))};
        }
        remaining = (*alias)->rest;
    }
}

expected<void, TemplateError> begin_condition_block(CompileContext& context, std::string_view rest,
                                                    const ExpressionSource& source,
                                                    std::string& output,
                                                    const BlockHelperScope& helper) {
    auto value = read_value(rest, helper.name, source);
    if (!value) {
        return unexpected(std::move(value.error()));
    }
    // The truthiness test borrows the value: "if ::corvex::AsBool::as_bool(&V){", or "if !" for
    // `unless`.
    output += helper.kind == BlockKind::Unless ? "if !" : "if ";
    output += "::corvex::AsBool::as_bool(&";
    if (auto written = compile_value(context, source, output, *value); !written) {
        return written;
    }
    output += "){";
    return {};
}

expected<BlockLocal, TemplateError>
begin_if_some_block(CompileContext& context, std::string_view rest, const ExpressionSource& source,
                    std::string& output, const BlockHelperScope& helper) {
    // Produces "if let Some(L) = V{", with "&" before V for `if_some_ref`.
    return begin_bound_block(context, rest, source, output, helper, {"if let Some(", ") = ", "{"});
}

expected<BlockLocal, TemplateError> begin_with_block(CompileContext& context, std::string_view rest,
                                                     const ExpressionSource& source,
                                                     std::string& output,
                                                     const BlockHelperScope& helper) {
    // Opens a bare Rust block, "{let L = V;", so the binding ends when the block closes.
    return begin_bound_block(context, rest, source, output, helper, {"{let ", " = ", ";"});
}

expected<std::unique_ptr<EachBlock>, TemplateError>
begin_each_block(CompileContext& context, std::string_view rest, const ExpressionSource& source,
                 std::string& output, const BlockHelperScope& helper) {
    auto value = read_value(rest, helper.name, source);
    if (!value) {
        return unexpected(std::move(value.error()));
    }
    auto local = parse_block_alias(value->rest, source);
    if (!local) {
        return unexpected(std::move(local.error()));
    }
    // Registered before the value is compiled: a value that uses "@index" of
    // an enclosing each block moves this header too.
    auto block =
        std::make_unique<EachBlock>(std::move(*local), context.scopes.size(), context.open_loops);
    LoopHeader& header = block->header;
    header.for_start = output.size();
    output += "for ";
    header.local_start = output.size();
    write_local_name(context, output, block->local_name());
    header.local_end = output.size();
    output += " in ";
    header.value_start = output.size();
    if (helper.by_reference) {
        output += '&';
    }
    if (auto written = compile_value(context, source, output, *value); !written) {
        // Removes the header from `open_loops` before the block is destroyed, so the list does not
        // keep its address.
        block->unregister();
        return unexpected(std::move(written.error()));
    }
    header.value_end = output.size();
    output += '{';
    header.body_start = output.size();
    return block;
}

void default_block_helpers(BlockRegistry& registry) {
    // The keys are the helper names from `BLOCK_HELPER_SCOPES`, which live for the whole program,
    // so the registry's string views stay valid.
    registry.reserve(registry.size() + BLOCK_HELPER_SCOPES.size());
    for (const BlockHelperScope& helper : BLOCK_HELPER_SCOPES) {
        registry.insert_or_assign(helper.name, std::make_unique<BuiltinBlock>(helper));
    }
}

BlockRegistry default_block_helpers() {
    BlockRegistry registry;
    default_block_helpers(registry);
    return registry;
}

} // namespace corvex
