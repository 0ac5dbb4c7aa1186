#include "block.h"

namespace corvex {

namespace {

TemplateError reject_private_variable(const ExpressionSource& source) {
    std::string message(source.content);
    message += " not expected ";
    return expression_error(message, source);
}

TemplateError missing_value(std::string_view what, const ExpressionSource& source) {
    std::string message = "expected variable after ";
    message += what;
    return expression_error(message, source);
}

// The block's value token, which must follow the helper name.
expected<ExpressionToken, TemplateError>
read_value(std::string_view rest, std::string_view helper_name, const ExpressionSource& source) {
    auto token = next_token(rest);
    if (!token) {
        return unexpected(std::move(token.error()));
    }
    if (!*token) {
        return unexpected(missing_value(helper_name, source));
    }
    return **token;
}

std::string_view strip_pipes(std::string_view text) {
    while (!text.empty() && text.front() == '|') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == '|') {
        text.remove_suffix(1);
    }
    return text;
}

// A factory that forwards to one opener.
template <auto Open> class BuiltinBlock final : public BlockFactory {
public:
    expected<std::unique_ptr<BlockScope>, TemplateError> open(CompileContext& context,
                                                              const ExpressionToken& token,
                                                              const ExpressionSource& source,
                                                              std::string& output) const override {
        return Open(context, token.rest, source, output);
    }
};

using OpenResult = expected<std::unique_ptr<BlockScope>, TemplateError>;

template <bool Negated>
OpenResult open_condition(CompileContext& context, std::string_view rest,
                          const ExpressionSource& source, std::string& output) {
    auto begun = Negated ? begin_condition_block(context, rest, source, output, "unless", "if !")
                         : begin_condition_block(context, rest, source, output, "if", "if ");
    if (!begun) {
        return unexpected(std::move(begun.error()));
    }
    return std::unique_ptr<BlockScope>(std::make_unique<ConditionBlock>());
}

template <bool ByReference>
OpenResult open_if_some(CompileContext& context, std::string_view rest,
                        const ExpressionSource& source, std::string& output) {
    auto local = begin_if_some_block(context, rest, source, output, ByReference);
    if (!local) {
        return unexpected(std::move(local.error()));
    }
    return std::unique_ptr<BlockScope>(std::make_unique<IfSomeBlock>(std::move(*local)));
}

template <bool ByReference>
OpenResult open_with(CompileContext& context, std::string_view rest, const ExpressionSource& source,
                     std::string& output) {
    auto local = begin_with_block(context, rest, source, output, ByReference);
    if (!local) {
        return unexpected(std::move(local.error()));
    }
    return std::unique_ptr<BlockScope>(std::make_unique<WithBlock>(std::move(*local)));
}

template <bool ByReference>
OpenResult open_each(CompileContext& context, std::string_view rest, const ExpressionSource& source,
                     std::string& output) {
    auto block = begin_each_block(context, rest, source, output, ByReference);
    if (!block) {
        return unexpected(std::move(block.error()));
    }
    return std::unique_ptr<BlockScope>(std::move(*block));
}

} // namespace

const BlockLocal& no_local() {
    static const BlockLocal NONE;
    return NONE;
}

void ConditionBlock::close(std::string& output) {
    output += '}';
}

expected<void, TemplateError> ConditionBlock::resolve_private(std::uint64_t,
                                                              const ExpressionSource& source,
                                                              std::string_view, std::string&) {
    return unexpected(reject_private_variable(source));
}

expected<void, TemplateError> ConditionBlock::handle_else(const ExpressionSource&,
                                                          std::string& output) {
    output += "}else{";
    return {};
}

void IfSomeBlock::close(std::string& output) {
    output += '}';
}

expected<void, TemplateError> IfSomeBlock::resolve_private(std::uint64_t,
                                                           const ExpressionSource& source,
                                                           std::string_view, std::string&) {
    return unexpected(reject_private_variable(source));
}

expected<void, TemplateError> IfSomeBlock::handle_else(const ExpressionSource&,
                                                       std::string& output) {
    in_else_ = true;
    output += "}else{";
    return {};
}

void WithBlock::close(std::string& output) {
    output += '}';
}

expected<void, TemplateError> WithBlock::resolve_private(std::uint64_t,
                                                         const ExpressionSource& source,
                                                         std::string_view, std::string&) {
    return unexpected(reject_private_variable(source));
}

expected<void, TemplateError> WithBlock::handle_else(const ExpressionSource& source, std::string&) {
    return unexpected(expression_error("else not expected here", source));
}

EachBlock::EachBlock(BlockLocal local, std::uint64_t depth, std::vector<LoopHeader*>& open_loops)
    : local_(std::move(local)), depth_(depth), open_loops_(&open_loops),
      loop_index_(open_loops.size()) {
    open_loops.push_back(&header);
}

void EachBlock::unregister() {
    if (open_loops_ != nullptr) {
        open_loops_->resize(loop_index_);
        open_loops_ = nullptr;
    }
}

void EachBlock::close(std::string& output) {
    output += in_else_ ? "}}" : "}";
    unregister();
}

void EachBlock::insert(std::string& output, std::uint64_t position, std::string_view text) {
    output.insert(position, text);
    // Every each block opened inside this one has its header further on.
    if (open_loops_ != nullptr) {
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
        const std::string_view local =
            local_.kind == BlockLocal::Kind::Alias ? std::string_view(local_.alias) : "this";
        write_suffixed_name(depth, local, output);
        output += name == "key" ? ".0" : ".1";
        return {};
    }
    if (!has_index_) {
        has_index_ = true;
        // Right to left, so each insertion leaves the positions to its left valid.
        std::string counter = "(";
        write_suffixed_name(depth_, "_index", counter);
        counter += ',';
        constexpr std::string_view ENUMERATE = ").enumerate()";
        constexpr std::string_view INTO_ITER = "::std::iter::IntoIterator::into_iter(";
        insert(output, header.value_end, ENUMERATE);
        insert(output, header.value_start, INTO_ITER);
        insert(output, header.local_end, ")");
        insert(output, header.local_start, counter);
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
    std::string flag;
    write_suffixed_name(depth_, "_empty", flag);
    const std::string reset = flag + "=false;";
    const std::string declare = "{let mut " + flag + "=true;";
    insert(output, header.body_start, reset);
    insert(output, header.for_start, declare);
    header.body_start += reset.size();
    for (std::uint64_t* field : {&header.for_start, &header.local_start, &header.local_end,
                                 &header.value_start, &header.value_end, &header.body_start}) {
        *field += declare.size();
    }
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
        return BlockLocal{BlockLocal::Kind::This, {}};
    }
    if ((*token)->value != "as") {
        std::string message = "unexpected token ";
        message += (*token)->value;
        return unexpected(expression_error(message, source));
    }
    std::string_view remaining = (*token)->rest;
    while (true) {
        auto alias = next_token(remaining);
        if (!alias) {
            return unexpected(std::move(alias.error()));
        }
        if (!*alias) {
            return unexpected(expression_error("expected variable after as", source));
        }
        if ((*alias)->value != "|") {
            return BlockLocal{BlockLocal::Kind::Alias, std::string(strip_pipes((*alias)->value))};
        }
        remaining = (*alias)->rest;
    }
}

expected<void, TemplateError> begin_condition_block(CompileContext& context, std::string_view rest,
                                                    const ExpressionSource& source,
                                                    std::string& output,
                                                    std::string_view helper_name,
                                                    std::string_view keyword) {
    auto value = read_value(rest, helper_name, source);
    if (!value) {
        return unexpected(std::move(value.error()));
    }
    output += keyword;
    output += "::corvex::AsBool::as_bool(&";
    if (auto written = compile_value(context, source, output, *value); !written) {
        return written;
    }
    output += "){";
    return {};
}

expected<BlockLocal, TemplateError> begin_if_some_block(CompileContext& context,
                                                        std::string_view rest,
                                                        const ExpressionSource& source,
                                                        std::string& output, bool by_reference) {
    auto value = read_value(rest, by_reference ? "if_some_ref" : "if_some", source);
    if (!value) {
        return unexpected(std::move(value.error()));
    }
    auto local = parse_block_alias(value->rest, source);
    if (!local) {
        return local;
    }
    output += "if let Some(";
    write_local_name(context, output, *local);
    output += ") = ";
    if (by_reference) {
        output += '&';
    }
    if (auto written = compile_value(context, source, output, *value); !written) {
        return unexpected(std::move(written.error()));
    }
    output += '{';
    return local;
}

expected<BlockLocal, TemplateError> begin_with_block(CompileContext& context, std::string_view rest,
                                                     const ExpressionSource& source,
                                                     std::string& output, bool by_reference) {
    auto value = read_value(rest, by_reference ? "with_ref" : "with", source);
    if (!value) {
        return unexpected(std::move(value.error()));
    }
    auto local = parse_block_alias(value->rest, source);
    if (!local) {
        return local;
    }
    output += "{let ";
    write_local_name(context, output, *local);
    output += " = ";
    if (by_reference) {
        output += '&';
    }
    if (auto written = compile_value(context, source, output, *value); !written) {
        return unexpected(std::move(written.error()));
    }
    output += ';';
    return local;
}

expected<std::unique_ptr<EachBlock>, TemplateError>
begin_each_block(CompileContext& context, std::string_view rest, const ExpressionSource& source,
                 std::string& output, bool by_reference) {
    auto value = read_value(rest, by_reference ? "each_ref" : "each", source);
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
    if (by_reference) {
        output += '&';
    }
    if (auto written = compile_value(context, source, output, *value); !written) {
        block->unregister();
        return unexpected(std::move(written.error()));
    }
    header.value_end = output.size();
    output += '{';
    header.body_start = output.size();
    return block;
}

void default_block_helpers(BlockRegistry& registry) {
    registry.reserve(registry.size() + 8);
    registry.insert_or_assign("if", std::make_unique<BuiltinBlock<open_condition<false>>>());
    registry.insert_or_assign("unless", std::make_unique<BuiltinBlock<open_condition<true>>>());
    registry.insert_or_assign("if_some", std::make_unique<BuiltinBlock<open_if_some<false>>>());
    registry.insert_or_assign("if_some_ref", std::make_unique<BuiltinBlock<open_if_some<true>>>());
    registry.insert_or_assign("with", std::make_unique<BuiltinBlock<open_with<false>>>());
    registry.insert_or_assign("with_ref", std::make_unique<BuiltinBlock<open_with<true>>>());
    registry.insert_or_assign("each", std::make_unique<BuiltinBlock<open_each<false>>>());
    registry.insert_or_assign("each_ref", std::make_unique<BuiltinBlock<open_each<true>>>());
}

BlockRegistry default_block_helpers() {
    BlockRegistry registry;
    default_block_helpers(registry);
    return registry;
}

} // namespace corvex
