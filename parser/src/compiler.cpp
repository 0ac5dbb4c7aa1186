#include "compiler.h"
#include "text.h"

#include "corvex/util/hex.h"
#include "corvex/walk.h"
#include "error.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

namespace corvex {

namespace {

// Prefixes of one write! argument: each starts with the comma that follows the format string or
// the previous argument and takes a reference to the value; flush_segments closes the first two
// with ")" and FORMAT_HTML_PREFIX with "))", because it also opens a format! call whose spec and
// ", " it appends itself.
constexpr std::string_view HTML_PREFIX = ", ::corvex::AsDisplayHtml::as_display_html(&";
constexpr std::string_view DISPLAY_PREFIX = ", ::corvex::AsDisplay::as_display(&";
constexpr std::string_view FORMAT_HTML_PREFIX =
    ", ::corvex::AsDisplayHtml::as_display_html(&::std::format!(\"";

void append_number(std::uint64_t number, std::string& output) {
    // 24 bytes hold the 20 digits of the largest 64-bit value, so to_chars cannot run out of room
    // and result.ptr marks the end of the digits written.
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, number);
    output.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

std::string_view slice(std::string_view text, Span span) {
    // Span is a half-open byte range: {4, 9} yields the five bytes 4 through 8.
    return text.substr(span.start, span.end - span.start);
}

// Appends the three-byte mark at `at` as a "\u{...}" escape.
void append_direction_mark(std::string_view text, std::size_t at, std::string& output) {
    // Decodes a three-byte UTF-8 sequence: four bits from the lead byte and six from each
    // continuation byte; for example, bytes 0xE2 0x80 0xAE give (0x2 << 12) | (0x00 << 6) | 0x2E =
    // 0x202E. Callers reach here only after is_direction_mark accepted the position.
    const unsigned code_point = ((static_cast<unsigned char>(text[at]) & 0x0Fu) << 12) |
                                ((static_cast<unsigned char>(text[at + 1]) & 0x3Fu) << 6) |
                                (static_cast<unsigned char>(text[at + 2]) & 0x3Fu);
    output += "\\u{";
    for (int shift = 12; shift >= 0; shift -= 4) {
        output += util::UPPER_HEX_DIGITS[(code_point >> shift) & 0xFu];
    }
    output += '}';
}

// Whether the run of backslashes that ends just before `at` has odd length:
// then the last of them escapes the character at `at`.
bool escaped_by_backslash(std::string_view text, std::size_t at) {
    std::size_t run = 0;
    // Walks left from the byte before `at` and stops at the start of the text. For example, two
    // backslashes before `at` give an even run, so the character is not escaped; three give an odd
    // run, so it is.
    while (run < at && text[at - 1 - run] == '\\') {
        ++run;
    }
    return run % 2 == 1;
}

// Appends text bound for the inside of a Rust literal as it is, but for the
// text-direction marks, which become escapes that stand for the same text. A
// mark that a backslash escapes stays as it is: an escape in its place would
// turn that backslash into a literal one and change the text.
void append_literal_text(std::string_view text, std::string& output) {
    // `copied` is the first byte not yet appended. Each replaced mark flushes the gap before it
    // and skips its three bytes; an escaped mark is left in the gap and copied with it.
    std::size_t copied = 0;
    for (std::size_t at = text.find('\xE2'); at != std::string_view::npos;
         at = text.find('\xE2', at + 1)) {
        if (is_direction_mark(text, at) && !escaped_by_backslash(text, at)) {
            output.append(text.substr(copied, at - copied));
            append_direction_mark(text, at, output);
            copied = at + 3;
        }
    }
    // The tail after the last replaced mark, or the whole text when none was replaced.
    output.append(text.substr(copied));
}

// Rust literals that the tokenizer reads as words.
bool is_keyword_literal(std::string_view value) {
    // These words are written through unchanged instead of being resolved as paths.
    return value == "true" || value == "false" || value == "None";
}

// Records how the name `word` is read when it holds the probe's offset.
void probe_name(NameProbe* probe, std::string_view word, NameAt name) {
    // Only the first match is kept. The word must point into the buffer that starts at
    // probe->base, since its start is taken as a pointer difference.
    if (probe == nullptr || probe->found) {
        return;
    }
    const auto start = static_cast<std::uint64_t>(word.data() - probe->base);
    // Both ends are inclusive, so an offset just past the last character still counts: a word at
    // 10 of size 4 matches offsets 10 through 14.
    if (start <= probe->offset && probe->offset <= start + word.size()) {
        probe->found = name;
    }
}

// Appends the code of a token that is not a sub-expression.
expected<void, TemplateError> write_plain_value(CompileContext& context,
                                                const ExpressionSource& source, std::string& output,
                                                const ExpressionToken& token) {
    switch (token.kind) {
    case ExpressionTokenKind::PrivateVariable: {
        // The "@" sits just before the value.
        probe_name(context.probe, std::string_view(token.value.data() - 1, token.value.size() + 1),
                   NameAt{NameSource::Private, {}});
        // resolve_scope strips the leading "../" steps and picks the scope. That scope's block
        // decides what the private name means, and BlockScope's default answers with an error.
        auto resolved = resolve_scope(context.scopes, token.value);
        if (!resolved) {
            return unexpected(std::move(resolved.error()));
        }
        const Scope& scope = *resolved->scope;
        return scope.block_scope->resolve_private(scope.depth, source, resolved->path, output);
    }
    case ExpressionTokenKind::Variable: {
        if (is_keyword_literal(token.value)) {
            output += token.value;
            return {};
        }
        auto resolved = resolve_scope(context.scopes, token.value);
        if (!resolved) {
            // A refused name is still recorded in the probe before the error is returned, so a
            // name that reaches above the root gets a reading.
            probe_name(context.probe, token.value, NameAt{NameSource::Refused, {}});
            return unexpected(std::move(resolved.error()));
        }
        if (context.probe != nullptr) {
            // The target is computed here only for the probe; write_path computes it again to
            // write the code.
            const PathTarget target = path_target(context, resolved->path, *resolved->scope);
            const std::string_view path = resolved->path;
            probe_name(context.probe, token.value,
                       NameAt{target.source, target.source == NameSource::Field
                                                 ? path.substr(0, path.find('.'))
                                                 : std::string_view()});
        }
        write_path(context, resolved->path, *resolved->scope, output);
        return {};
    }
    case ExpressionTokenKind::Literal:
    case ExpressionTokenKind::SubExpression:
        // Literal text is copied as written in the template, so it must already be valid Rust;
        // only direction marks become escapes.
        append_literal_text(token.value, output);
        return {};
    }
    return {};
}

// Compiles nested expressions with an explicit work stack, so that deeply
// nested sub-expressions cannot overflow the call stack. Tasks run in the
// order the recursive description visits them, so errors come out the same.
class ExpressionWriter {
public:
    ExpressionWriter(CompileContext& context, std::string& output)
        : context_(context), output_(output) {}

    // Each public entry pushes its first task and drains the stack, so a writer serves exactly one
    // call and then holds no tasks.
    expected<void, TemplateError> expression(const ExpressionSource& source) {
        tasks_.push_back(Task{Task::Kind::Expression, source, {}, {}, {}, 0});
        return run();
    }

    expected<void, TemplateError> value(const ExpressionSource& source,
                                        const ExpressionToken& token) {
        tasks_.push_back(Task{Task::Kind::Value, source, token, {}, {}, 0});
        return run();
    }

    expected<void, TemplateError> lookup(const ExpressionSource& source, std::string_view opening,
                                         char closing, const ExpressionToken& first) {
        // The stack is LIFO, so the key task is pushed before the first argument's Value: the
        // container is written first, then the opening, the key and the closing.
        tasks_.push_back(Task{Task::Kind::LookupKey, source, {}, first.rest, opening, closing});
        tasks_.push_back(Task{Task::Kind::Value, source, first, {}, {}, 0});
        return run();
    }

private:
    // One unit of pending work. Only the fields that its kind uses are set; `opening` and
    // `closing` are set only for LookupKey.
    struct Task {
        enum class Kind : std::uint8_t {
            Expression, // compile `source` whole
            Value,      // compile `token`, read under `source`
            Text,       // append `text`
            HelperArgs, // the arguments of a helper call still to read from `text`
            LookupKey,  // the second argument of a lookup, read from `text`
        };
        Kind kind;
        ExpressionSource source;
        ExpressionToken token;
        std::string_view text;
        std::string_view opening;
        char closing;
    };

    void push_text(std::string_view text) {
        // Empty text needs no task.
        if (!text.empty()) {
            tasks_.push_back(Task{Task::Kind::Text, {}, {}, text, {}, 0});
        }
    }

    void push_value(const ExpressionSource& source, const ExpressionToken& token) {
        tasks_.push_back(Task{Task::Kind::Value, source, token, {}, {}, 0});
    }

    // next_token, remembering the matching ")" of nested parentheses once
    // the outer one has been scanned, so each is scanned only once.
    expected<std::optional<ExpressionToken>, TemplateError> read(std::string_view text) {
        // Only a "(" needs the bracket scan; every other token comes straight from next_token.
        if (text.empty() || text.front() != '(') {
            return next_token(text);
        }
        std::size_t close = 0;
        // Keys are addresses in the template text and values are offsets of the matching ")" from
        // that "(". An entry is hit when an inner sub-expression, already scanned as part of its
        // outer one, is read again.
        if (const auto found = closes_.find(text.data()); found != closes_.end()) {
            close = found->second;
        } else {
            // Scans from the outer "(" to its match and caches every inner pair on the way. In "(a
            // (b c) d)" the inner pair closes at 7 and is cached with offset 4 from its "(" at 3;
            // the outer one closes at 10.
            open_.clear();
            bool matched = false;
            for (std::size_t i = 0; i < text.size() && !matched; ++i) {
                if (text[i] == '(') {
                    open_.push_back(i);
                } else if (text[i] == ')') {
                    // open_ is never empty here: the scan starts on "(" and stops as soon as that
                    // outer pair closes.
                    const std::size_t start = open_.back();
                    open_.pop_back();
                    if (open_.empty()) {
                        close = i;
                        matched = true;
                    } else {
                        closes_.emplace(text.data() + start, i - start);
                    }
                }
            }
            if (!matched) {
                return unexpected(tokenizer_error("unmatched brackets near ", text));
            }
        }
        ExpressionToken token;
        token.kind = ExpressionTokenKind::SubExpression;
        // The value is the text between the parentheses, and rest starts after ")" with no leading
        // white space; for "(a b) c", close is 4, the value is "a b" and the rest is "c".
        token.value = text.substr(1, close - 1);
        token.raw = text.substr(0, close);
        token.rest = trim_white_space_start(text.substr(close + 1));
        return token;
    }

    expected<void, TemplateError> run() {
        // The last task pushed runs first, so each task pushes its follow-ups in the reverse of
        // the order they must run.
        while (!tasks_.empty()) {
            Task task = std::move(tasks_.back());
            tasks_.pop_back();
            auto step = perform(task);
            if (!step) {
                // On the first error the remaining tasks are dropped; whatever was already
                // appended to the output stays there.
                tasks_.clear();
                return step;
            }
        }
        return {};
    }

    expected<void, TemplateError> perform(const Task& task) {
        switch (task.kind) {
        case Task::Kind::Text:
            output_ += task.text;
            return {};
        case Task::Kind::Value:
            if (task.token.kind == ExpressionTokenKind::SubExpression) {
                // A sub-expression is compiled as a whole expression with no prefix or suffix; its
                // raw text is what errors quote.
                tasks_.push_back(Task{Task::Kind::Expression,
                                      ExpressionSource{{}, task.token.value, {}, task.token.raw},
                                      {},
                                      {},
                                      {},
                                      0});
                return {};
            }
            return write_plain_value(context_, task.source, output_, task.token);
        case Task::Kind::Expression:
            return start_expression(task.source);
        case Task::Kind::HelperArgs: {
            // Each round writes ", " and one argument, then pushes its own continuation below that
            // argument's Value so the arguments come out in order. With no token left it writes
            // the ")" that matches start_expression's "(", so "fmt a b" becomes "fmt(a, b)".
            auto next = read(task.text);
            if (!next) {
                return unexpected(std::move(next.error()));
            }
            if (!*next) {
                output_ += ')';
                return {};
            }
            output_ += ", ";
            tasks_.push_back(Task{Task::Kind::HelperArgs, task.source, {}, (*next)->rest, {}, 0});
            push_value(task.source, **next);
            return {};
        }
        case Task::Kind::LookupKey: {
            // The container was written by the Value task that ran before this one, so "lookup
            // items 0" writes the path of items, then "[0]", and try_lookup writes ".get(" and ")"
            // around the key instead.
            output_ += task.opening;
            auto key = read(task.text);
            if (!key) {
                return unexpected(std::move(key.error()));
            }
            if (!*key) {
                // The opening has already been written when this error is returned.
                return unexpected(expression_error("lookup expects 2 arguments", task.source));
            }
            tasks_.push_back(Task{Task::Kind::Text, {}, {}, closing_text(task.closing), {}, 0});
            push_value(task.source, **key);
            return {};
        }
        }
        return {};
    }

    static std::string_view closing_text(char closing) {
        // Only the two closings used by lookup and try_lookup occur, so anything other than ']' is
        // treated as ')'.
        return closing == ']' ? std::string_view("]") : std::string_view(")");
    }

    expected<void, TemplateError> start_expression(const ExpressionSource& source) {
        auto first = read(trim_white_space(source.content));
        if (!first) {
            return unexpected(std::move(first.error()));
        }
        if (!*first) {
            return unexpected(expression_error("expected token", source));
        }
        // The prefix is written now and the suffix is pushed first, so the suffix lands after
        // everything this expression writes.
        output_ += source.prefix;
        push_text(source.suffix);
        const ExpressionToken& head = **first;
        // A leading sub-expression is compiled as a value, never as a helper name.
        if (head.kind == ExpressionTokenKind::SubExpression) {
            push_value(source, head);
            return {};
        }
        auto second = read(head.rest);
        if (!second) {
            return unexpected(std::move(second.error()));
        }
        if (!*second) {
            // A single token is a plain value, not a helper call with no arguments.
            push_value(source, head);
            return {};
        }
        if (head.value == "lookup" || head.value == "try_lookup") {
            const bool plain = head.value == "lookup";
            tasks_.push_back(Task{Task::Kind::LookupKey,
                                  source,
                                  {},
                                  (*second)->rest,
                                  plain ? "[" : ".get(",
                                  plain ? ']' : ')'});
            push_value(source, **second);
            return {};
        }
        std::string_view name = head.value;
        // find takes a std::string, so checking for an empty map first avoids building the key
        // when no helpers are renamed.
        if (!context_.helper_map.empty()) {
            if (const auto found = context_.helper_map.find(std::string(name));
                found != context_.helper_map.end()) {
                name = found->second;
            }
        }
        output_ += name;
        output_ += '(';
        tasks_.push_back(Task{Task::Kind::HelperArgs, source, {}, (*second)->rest, {}, 0});
        push_value(source, **second);
        return {};
    }

    CompileContext& context_;
    std::string& output_;
    std::vector<Task> tasks_;
    // Maps the address of each cached "(" to the offset of its ")", filled by read.
    std::unordered_map<const char*, std::size_t> closes_;
    // Scratch stack of open "(" offsets, reused by every scan.
    std::vector<std::size_t> open_;
};

// Appends template text to a format string, escaped for a Rust string
// literal and for the format syntax.
void append_escaped(std::string_view text, std::string& output) {
    // Double quotes and backslashes are escaped for the Rust literal, and braces are doubled for
    // the format syntax, so "{x}" in the template prints as "{x}".
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '"':
            output += "\\\"";
            break;
        case '\\':
            output += "\\\\";
            break;
        case '{':
            output += "{{";
            break;
        case '}':
            output += "}}";
            break;
        // Rust drops the CR of CR LF inside a literal and refuses a lone one.
        case '\r':
            output += "\\r";
            break;
        case '\xE2':
            // Unlike append_literal_text, no backslash check is needed here: every template
            // backslash has just been doubled, so none can escape the mark.
            if (is_direction_mark(text, i)) {
                append_direction_mark(text, i, output);
                // Together with the loop's increment this skips all three bytes of the mark.
                i += 2;
            } else {
                output += c;
            }
            break;
        default:
            output += c;
        }
    }
}

bool ends_with_any(std::string_view text, std::uint64_t end,
                   std::initializer_list<std::string_view> markers) {
    for (const std::string_view marker : markers) {
        if (end >= marker.size() && text.substr(end - marker.size(), marker.size()) == marker) {
            return true;
        }
    }
    return false;
}

bool starts_with_any(std::string_view text, std::uint64_t start,
                     std::initializer_list<std::string_view> markers) {
    for (const std::string_view marker : markers) {
        if (text.size() - start >= marker.size() && text.substr(start, marker.size()) == marker) {
            return true;
        }
    }
    return false;
}

expected<void, TemplateError> push_format_segment(const ExpressionSource& source,
                                                  const ExpressionToken& format_token, bool escaped,
                                                  std::vector<OutputSegment>& segments) {
    auto spec = next_token(format_token.rest);
    if (!spec) {
        return unexpected(std::move(spec.error()));
    }
    if (!*spec) {
        // A lone `format` is an ordinary path.
        segments.push_back(OutputSegment{OutputSegment::Expression{source, escaped}});
        return {};
    }
    auto argument = next_token((*spec)->rest);
    // A tokenizer error on the argument is reported as this arity error, not with the tokenizer's
    // own message.
    if (!argument || !*argument) {
        return unexpected(expression_error("format requires 2 arguments", source));
    }
    const std::string_view spec_text = (*spec)->value;
    if ((*spec)->kind != ExpressionTokenKind::Literal || spec_text.size() < 2 ||
        spec_text.front() != '"' || spec_text.back() != '"') {
        return unexpected(
            expression_error("first argument of format must be a string literal", source));
    }
    std::string_view argument_text = (*argument)->value;
    if ((*argument)->kind == ExpressionTokenKind::PrivateVariable) {
        // Keep the "@", which sits just before the value in the tag text.
        argument_text = std::string_view(argument_text.data() - 1, argument_text.size() + 1);
    }
    segments.push_back(OutputSegment{OutputSegment::Format{
        source.raw, spec_text.substr(1, spec_text.size() - 2), argument_text, escaped}});
    return {};
}

} // namespace

expected<void, TemplateError> open_block(const Compiler& compiler, std::string_view text,
                                         const BlockNode& block,
                                         std::vector<OutputSegment>& segments,
                                         CompileContext& context, std::string& output) {
    // Pending text and values are written before the block's own code, so they stay outside the
    // block.
    if (auto flushed = flush_segments(compiler.options.write_var, segments, context, output);
        !flushed) {
        return flushed;
    }
    const ExpressionSource source{
        {}, slice(text, block.open_content_span), {}, slice(text, block.open_span)};
    auto name = next_token(trim_white_space(source.content));
    if (!name) {
        return unexpected(std::move(name.error()));
    }
    if (!*name) {
        return unexpected(expression_error("expected token", source));
    }
    // The first token names the helper, and its factory writes the block's opening code and
    // returns the scope to push.
    const auto factory = context.blocks.find((*name)->value);
    if (factory == context.blocks.end()) {
        std::string message = "unsupported block helper ";
        message += (*name)->value;
        return unexpected(expression_error(message, source));
    }
    auto scope = factory->second->open(context, **name, source, output);
    if (!scope) {
        return unexpected(std::move(scope.error()));
    }
    // The scope is pushed only after the factory succeeded, so a failed open leaves the scope
    // stack as it was.
    push_scope(context, std::move(*scope));
    return {};
}

expected<void, TemplateError> enter_else(const Compiler& compiler, std::string_view text,
                                         const BlockNode& block,
                                         std::vector<OutputSegment>& segments,
                                         CompileContext& context, std::string& output) {
    if (auto flushed = flush_segments(compiler.options.write_var, segments, context, output);
        !flushed) {
        return flushed;
    }
    // Strips the two delimiter bytes at each end, e.g. "{{else}}" gives "else"; the tag must be at
    // least four bytes.
    const std::string_view tag = slice(text, *block.else_span);
    const ExpressionSource source{{}, tag.substr(2, tag.size() - 4), {}, tag};
    // Only the innermost open block gets the else, and the BlockScope default rejects it.
    if (auto handled = context.scopes.back().block_scope->handle_else(source, output); !handled) {
        return handled;
    }
    // In the else branch a block may report a different local, so the alias index is rebuilt for
    // the innermost scope.
    refresh_innermost_local(context);
    return {};
}

expected<void, TemplateError> push_expression_segment(std::string_view text, const Node& node,
                                                      const ExpressionNode& expression,
                                                      std::vector<OutputSegment>& segments) {
    const ExpressionSource source{
        {}, slice(text, expression.content_span), {}, slice(text, node.span)};
    auto first = next_token(source.content);
    if (!first) {
        return unexpected(std::move(first.error()));
    }
    // Only a first token that is the plain word "format" takes the format route; anything else is
    // an ordinary value.
    if (*first && (*first)->kind == ExpressionTokenKind::Variable && (*first)->value == "format") {
        return push_format_segment(source, **first, expression.escaped, segments);
    }
    segments.push_back(OutputSegment{OutputSegment::Expression{source, expression.escaped}});
    return {};
}

void BlockScope::close(std::string& output) {
    // Closes the "{" that a block opener wrote.
    output += '}';
}

expected<void, TemplateError> BlockScope::resolve_private(std::uint64_t,
                                                          const ExpressionSource& source,
                                                          std::string_view, std::string&) {
    // The default refuses every private variable with an error that quotes the expression's
    // content.
    std::string message(source.content);
    message += " not expected ";
    return unexpected(expression_error(message, source));
}

expected<void, TemplateError> BlockScope::handle_else(const ExpressionSource& source,
                                                      std::string&) {
    // The default for blocks that have no else branch.
    return unexpected(expression_error("else not expected here", source));
}

namespace {

// Enters the scope's current local in the index: a `this` local becomes the
// nearest one for the scope, an alias is added to those of its name.
void index_local(CompileContext& context, Scope& scope) {
    // this_at is the depth of the nearest scope whose local is `this`, and 0 means there is none.
    // The root scope, at depth 0, is never indexed and keeps this_at 0 and no alias.
    const BlockLocal& local = scope.block_scope->local_name();
    scope.this_at = 0;
    scope.alias = nullptr;
    if (scope.depth == 0) {
        return;
    }
    if (local.kind == BlockLocal::Kind::This) {
        scope.this_at = scope.depth;
        return;
    }
    // A scope whose local is not `this` inherits its parent's nearest `this`.
    scope.this_at = context.scopes[scope.depth - 1].this_at;
    if (local.kind == BlockLocal::Kind::Alias) {
        auto entry = context.aliases.find(std::string_view(local.alias));
        if (entry == context.aliases.end()) {
            entry = context.aliases.emplace(local.alias, std::vector<std::uint64_t>()).first;
        }
        // Scopes are pushed in order, so each name's depth list stays ascending, which
        // alias_depth's upper_bound relies on.
        entry->second.push_back(scope.depth);
        scope.alias = &*entry;
        if (local.alias.find('.') != std::string::npos) {
            // dotted_aliases counts the visible aliases that contain "."; while it is zero,
            // path_target tries only the first segment of a path.
            ++context.dotted_aliases;
        }
    }
}

// Takes the scope's alias out of the index. Scopes leave it innermost first,
// so the scope's depth is the last of its name.
void unindex_local(CompileContext& context, Scope& scope) {
    if (scope.alias == nullptr) {
        return;
    }
    if (scope.alias->first.find('.') != std::string::npos) {
        --context.dotted_aliases;
    }
    // The scope's depth is the last one in the list.
    scope.alias->second.pop_back();
    if (scope.alias->second.empty()) {
        // An emptied name is erased, so alias_depth's empty and find checks see only names that
        // are still visible.
        context.aliases.erase(context.aliases.find(std::string_view(scope.alias->first)));
    }
    scope.alias = nullptr;
}

// The depth of the innermost scope at or below `depth` aliased `name`, or 0.
std::uint64_t alias_depth(const CompileContext& context, std::string_view name,
                          std::uint64_t depth) {
    // With depths {2, 5} for a name, a query at depth 5 gives 5, at depth 4 gives 2 and at depth 1
    // gives 0.
    if (context.aliases.empty()) {
        return 0;
    }
    const auto entry = context.aliases.find(name);
    if (entry == context.aliases.end()) {
        return 0;
    }
    const std::vector<std::uint64_t>& depths = entry->second;
    // The common case: a query from the innermost scope, which is at or above every listed depth.
    if (depths.back() <= depth) {
        return depths.back();
    }
    // Below the innermost: a path that began with "../".
    const auto above = std::upper_bound(depths.begin(), depths.end(), depth);
    return above == depths.begin() ? 0 : *(above - 1);
}

} // namespace

void push_scope(CompileContext& context, std::unique_ptr<BlockScope> block_scope) {
    // The new scope's depth equals its index, so scopes[d].depth == d, which resolve_scope relies
    // on.
    const std::uint64_t depth = context.scopes.size();
    context.scopes.push_back(Scope{std::move(block_scope), depth, 0, nullptr});
    index_local(context, context.scopes.back());
}

std::unique_ptr<BlockScope> pop_scope(CompileContext& context) {
    Scope& scope = context.scopes.back();
    // The alias is unindexed before the scope is destroyed, since the index points into it; the
    // block scope is returned so the caller can write its closing code.
    unindex_local(context, scope);
    std::unique_ptr<BlockScope> block_scope = std::move(scope.block_scope);
    context.scopes.pop_back();
    return block_scope;
}

void refresh_innermost_local(CompileContext& context) {
    // Removes and re-adds the innermost scope's entry, so a local that changed, e.g. on entering
    // else, is reflected in the index.
    Scope& scope = context.scopes.back();
    unindex_local(context, scope);
    index_local(context, scope);
}

expected<ResolvedScope, TemplateError> resolve_scope(const std::vector<Scope>& scopes,
                                                     std::string_view path) {
    const Scope* scope = &scopes.back();
    std::string_view rest = path;
    // Each "../" moves one scope outward: "../../name" from depth 3 resolves "name" in scope 1.
    // Going above the root is an error that quotes the whole path.
    while (rest.size() >= 3 && rest.starts_with("../")) {
        if (scope->depth == 0) {
            std::string message = "unable to resolve scope for ";
            message += path;
            return unexpected(TemplateError{std::move(message)});
        }
        scope = &scopes[scope->depth - 1];
        rest.remove_prefix(3);
    }
    return ResolvedScope{rest, scope};
}

PathTarget path_target(const CompileContext& context, std::string_view path, const Scope& scope) {
    // The innermost scope at or below `scope` whose local the path names:
    // an alias equal to the path or to the part before one of its ".", or
    // else the nearest `this`, which every path names.
    std::uint64_t found = 0;
    std::size_t alias_size = 0;
    std::size_t end = path.find('.');
    while (true) {
        const std::string_view name = path.substr(0, end);
        // A strictly greater depth is required, so the innermost match wins across prefix lengths.
        if (const std::uint64_t depth = alias_depth(context, name, scope.depth); depth > found) {
            found = depth;
            alias_size = name.size();
        }
        // Longer names only when an alias with a "." is visible at all.
        if (end == std::string_view::npos || context.dotted_aliases == 0) {
            break;
        }
        end = path.find('.', end + 1);
    }
    // An alias wins only when it is deeper than the nearest `this`; without either, the path is a
    // field of the root value.
    if (found > scope.this_at) {
        return PathTarget{NameSource::Alias, found, alias_size};
    }
    if (scope.this_at != 0) {
        return PathTarget{NameSource::BlockThis, scope.this_at, 0};
    }
    return PathTarget{NameSource::Field, 0, 0};
}

void write_path(const CompileContext& context, std::string_view path, const Scope& scope,
                std::string& output) {
    const PathTarget target = path_target(context, path, scope);
    switch (target.source) {
    case NameSource::Alias:
        // Only the aliased prefix is renamed: with "item" at depth 2, "item.name" becomes
        // "item_2.name".
        write_suffixed_name(target.depth, path.substr(0, target.alias_size), output);
        output += path.substr(target.alias_size);
        return;
    case NameSource::BlockThis:
        // With `this` at depth 3, "this" becomes "this_3" and "name" becomes "this_3.name".
        write_suffixed_name(target.depth, "this", output);
        if (path != "this") {
            output += '.';
            output += path;
        }
        return;
    default:
        // The root scope's this_expression, or nothing when it has none, is followed by "." and
        // the whole path.
        output +=
            context.scopes.front().block_scope->this_expression().value_or(std::string_view());
        output += '.';
        output += path;
        return;
    }
}

void write_local_name(const CompileContext& context, std::string& output, const BlockLocal& local) {
    const std::string_view name =
        local.kind == BlockLocal::Kind::Alias ? std::string_view(local.alias) : "this";
    // scopes.size() is the depth that push_scope will give the next scope, so this must run before
    // the block's own scope is pushed for the name to match what write_path writes inside it.
    write_suffixed_name(context.scopes.size(), name, output);
}

void write_suffixed_name(std::uint64_t number, std::string_view name, std::string& output) {
    // Name, underscore, number: "this" and 2 give "this_2".
    output += name;
    output += '_';
    append_number(number, output);
}

expected<void, TemplateError> compile_value(CompileContext& context, const ExpressionSource& source,
                                            std::string& output, const ExpressionToken& token) {
    // Only sub-expressions need the work stack.
    if (token.kind == ExpressionTokenKind::SubExpression) {
        return ExpressionWriter(context, output).value(source, token);
    }
    return write_plain_value(context, source, output, token);
}

expected<void, TemplateError>
compile_expression(CompileContext& context, const ExpressionSource& source, std::string& output) {
    // The common single-value case needs no work stack.
    auto first = next_token(trim_white_space(source.content));
    if (!first) {
        return unexpected(std::move(first.error()));
    }
    // A single token that is not a sub-expression is written directly between the prefix and the
    // suffix.
    if (*first && (*first)->kind != ExpressionTokenKind::SubExpression) {
        auto second = next_token((*first)->rest);
        if (!second) {
            return unexpected(std::move(second.error()));
        }
        if (!*second) {
            output += source.prefix;
            if (auto written = write_plain_value(context, source, output, **first); !written) {
                return written;
            }
            output += source.suffix;
            return {};
        }
    }
    // Everything else, including a sub-expression alone, goes through the work stack.
    return ExpressionWriter(context, output).expression(source);
}

expected<void, TemplateError> compile_lookup(CompileContext& context,
                                             const ExpressionSource& source,
                                             std::string_view opening, char closing,
                                             const ExpressionToken& first, std::string& output) {
    // The first argument is written first, then the opening, the key and the closing.
    return ExpressionWriter(context, output).lookup(source, opening, closing, first);
}

std::string_view apply_whitespace_control(std::string_view text, std::uint64_t start,
                                          std::uint64_t end) {
    std::string_view result = text.substr(start, end - start);
    // A "~" just inside the closing delimiter that ends at `start` trims the white space at the
    // start of this text, and one just inside the opening delimiter that begins at `end` trims its
    // end; for example, "{{x~}}  hi  {{~y}}" gives "hi".
    if (ends_with_any(text, start, {"~}}", "~}}}", "~}}}}"})) {
        result = trim_white_space_start(result);
    }
    if (starts_with_any(text, end, {"{{~", "{{{~", "{{{{~"})) {
        result = trim_white_space_end(result);
    }
    return result;
}

expected<void, TemplateError> flush_segments(std::string_view write_var,
                                             std::vector<OutputSegment>& segments,
                                             CompileContext& context, std::string& output) {
    // No segments means no write! call at all.
    if (segments.empty()) {
        return {};
    }
    // The first pass builds the format string, with one "{}" per value in segment order.
    output += "write!(";
    output += write_var;
    output += ", \"";
    for (const OutputSegment& segment : segments) {
        if (const auto* text = std::get_if<OutputSegment::Text>(&segment.piece)) {
            append_escaped(text->text, output);
        } else if (const auto* format = std::get_if<OutputSegment::Format>(&segment.piece)) {
            if (format->escaped) {
                output += "{}";
            } else {
                // An unescaped Format segment places its spec directly in the format string, where
                // the argument fills it. The spec is already in format syntax, so only direction
                // marks become escapes.
                append_literal_text(format->spec, output);
            }
        } else {
            output += "{}";
        }
    }
    output += '"';
    // Reused across escaped Format segments to hold each one's prefix.
    std::string format_prefix;
    // The second pass appends the arguments in the same order as the placeholders.
    for (const OutputSegment& segment : segments) {
        // Stays a success for Text segments, which add no argument.
        expected<void, TemplateError> written;
        if (const auto* expression = std::get_if<OutputSegment::Expression>(&segment.piece)) {
            const ExpressionSource source{expression->escaped ? HTML_PREFIX : DISPLAY_PREFIX,
                                          expression->source.content, ")", expression->source.raw};
            written = compile_expression(context, source, output);
        } else if (const auto* format = std::get_if<OutputSegment::Format>(&segment.piece)) {
            if (format->escaped) {
                // Escape the formatted text like any double-brace value.
                format_prefix.assign(FORMAT_HTML_PREFIX);
                append_literal_text(format->spec, format_prefix);
                format_prefix.append("\", ");
                written = compile_expression(
                    context, ExpressionSource{format_prefix, format->argument, "))", format->raw},
                    output);
            } else {
                written = compile_expression(
                    context, ExpressionSource{", ", format->argument, {}, format->raw}, output);
            }
        }
        if (!written) {
            // The segments are cleared even on error, while the output keeps an unfinished write!;
            // compile returns only the error.
            segments.clear();
            return written;
        }
    }
    // The "?" passes on a write error from the generated code.
    output += ")?;";
    segments.clear();
    return {};
}

// Turns the nodes into output segments and block code; the first error stops the walk.
struct NodeCompiler : TreeVisitor {
    // Turns the nodes into output segments and block code, sharing the segments, context and
    // output with the functions above; `result` holds the first error.
    const Compiler& compiler;
    std::string_view text;
    std::vector<OutputSegment>& segments;
    CompileContext& context;
    std::string& output;
    expected<void, TemplateError> result = {};

    WalkStep fail(expected<void, TemplateError> failed) {
        // Stopping the walk leaves the error in `result` for compile_nodes to return.
        result = std::move(failed);
        return WalkStep::Stop;
    }

    WalkStep leaf(const Node& node) {
        if (std::holds_alternative<TextNode>(node.kind)) {
            // Whitespace control can empty a text piece, and empty pieces are not buffered.
            const auto piece = apply_whitespace_control(text, node.span.start, node.span.end);
            if (!piece.empty()) {
                segments.push_back(OutputSegment{OutputSegment::Text{piece}});
            }
        } else if (const auto* expression = std::get_if<ExpressionNode>(&node.kind)) {
            if (auto pushed = push_expression_segment(text, node, *expression, segments); !pushed) {
                return fail(std::move(pushed));
            }
        } else if (const auto* raw = as_raw(node)) {
            // A raw node's content span excludes its delimiters, so its text is written as it
            // stands.
            const auto piece =
                apply_whitespace_control(text, raw->content_span.start, raw->content_span.end);
            if (!piece.empty()) {
                segments.push_back(OutputSegment{OutputSegment::Text{piece}});
            }
        }
        return WalkStep::Continue;
    }

    WalkStep enter_block(const Node&, const BlockNode& block) {
        if (auto opened = open_block(compiler, text, block, segments, context, output); !opened) {
            return fail(std::move(opened));
        }
        return WalkStep::Continue;
    }

    WalkStep else_branch(const Node&, const BlockNode& block) {
        if (auto entered = enter_else(compiler, text, block, segments, context, output); !entered) {
            return fail(std::move(entered));
        }
        return WalkStep::Continue;
    }

    WalkStep leave_block(const Node&, const BlockNode&) {
        // The block's pending text is written before its closing code, so it stays inside the
        // block.
        if (auto flushed = flush_segments(compiler.options.write_var, segments, context, output);
            !flushed) {
            return fail(std::move(flushed));
        }
        // pop_scope unindexes the scope's alias before the block writes its closing code.
        std::unique_ptr<BlockScope> scope = pop_scope(context);
        scope->close(output);
        return WalkStep::Continue;
    }
};

expected<void, TemplateError> compile_nodes(const Compiler& compiler, std::string_view text,
                                            const std::vector<Node>& nodes,
                                            std::vector<OutputSegment>& segments,
                                            CompileContext& context, std::string& output) {
    // The empty braces initialize the TreeVisitor base.
    NodeCompiler visitor{{}, compiler, text, segments, context, output};
    walk_tree(nodes, visitor);
    return std::move(visitor.result);
}

Compiler new_compiler(CompilerOptions options, BlockRegistry blocks) {
    // The compiler starts with an empty helper map.
    return Compiler{options, std::move(blocks), {}};
}

expected<std::string, TemplateError> compile(const Compiler& compiler, std::string_view text) {
    const SyntaxTree tree = parse_template(text);
    // Only the first diagnostic is reported, as "message [code] at bytes start..end".
    if (!tree.diagnostics.empty()) {
        const TemplateDiagnostic& first = tree.diagnostics.front();
        std::string message = first.message;
        message += " [";
        message += diagnostic_kind_code(first.kind);
        message += "] at bytes ";
        append_number(first.span.start, message);
        message += "..";
        append_number(first.span.end, message);
        return unexpected(TemplateError{std::move(message)});
    }
    // No probe is set when compiling, so the probe_name calls record nothing.
    CompileContext context{{}, compiler.blocks, compiler.helper_map, {}, {}, 0, nullptr};
    // The root scope takes depth 0, so every block's scope gets depth 1 or more.
    push_scope(context, std::make_unique<RootScope>(compiler.options.this_var));
    std::string output;
    // Tag-dense templates produce about three bytes of code per byte of text;
    // untouched capacity costs no memory pages.
    output.reserve(text.size() * 4);
    std::vector<OutputSegment> segments;
    if (auto walked = compile_nodes(compiler, text, tree.nodes, segments, context, output);
        !walked) {
        return unexpected(std::move(walked.error()));
    }
    // Text and values after the last block are written here.
    if (auto flushed = flush_segments(compiler.options.write_var, segments, context, output);
        !flushed) {
        return unexpected(std::move(flushed.error()));
    }
    return output;
}

} // namespace corvex
