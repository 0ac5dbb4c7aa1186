// What the compiler's code-writing steps share: the compile context with its
// scope stack, the block-helper interfaces, name resolution, expression
// compilation and the walk over the syntax tree.
#pragma once

#include "corvex/compiler.h"
#include "corvex/name_at.h"
#include "corvex/syntax.h"
#include "corvex/util/string_hash.h"
#include "expression.h"
#include "expression_tokenizer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace corvex {

struct CompileContext;

// The local variable a block introduces.
struct BlockLocal {
    enum class Kind : std::uint8_t {
        Alias,   // named by `alias`, then "_" and the depth
        This,    // "this", "_" and the depth
        NoLocal, // none: paths pass through to the scope below
    };
    Kind kind = Kind::NoLocal;
    std::string alias; // Alias only, without vertical bars
};

// An open block on the scope stack (or the root scope at its bottom). What
// most scopes share is the default: one "}" at the end, no private variables,
// no else branch and no context expression of their own.
class BlockScope {
public:
    virtual ~BlockScope() = default;
    // Appends the block's closing code.
    virtual void close(std::string& output);
    // Appends the code of private variable `name` (after "@" and "../")
    // addressed to this scope, whose depth is `depth`.
    virtual expected<void, TemplateError> resolve_private(std::uint64_t depth,
                                                          const ExpressionSource& source,
                                                          std::string_view name,
                                                          std::string& output);
    // Appends the code that ends the main branch and starts the else branch.
    virtual expected<void, TemplateError> handle_else(const ExpressionSource& source,
                                                      std::string& output);
    // The code that stands for the scope's context, if any.
    virtual std::optional<std::string_view> this_expression() const { return std::nullopt; }
    // The scope's local variable.
    virtual const BlockLocal& local_name() const = 0;
};

// Opens one kind of block: writes its opening code and returns the open block.
class BlockFactory {
public:
    virtual ~BlockFactory() = default;
    // `token.rest` holds the opening tag after the helper name; `source`
    // describes the whole opening tag.
    virtual expected<std::unique_ptr<BlockScope>, TemplateError>
    open(CompileContext& context, const ExpressionToken& token, const ExpressionSource& source,
         std::string& output) const = 0;
};

// The visible aliases by name: the depths of the scopes that bind each one,
// innermost last.
using AliasIndex =
    std::unordered_map<std::string, std::vector<std::uint64_t>, util::StringHash, std::equal_to<>>;

// One entry of the scope stack.
struct Scope {
    std::unique_ptr<BlockScope> block_scope;
    std::uint64_t depth = 0; // stack length before the push; also the entry's index
    // Index of the nearest entry at or below this one whose local is `this`;
    // 0 (the root) when there is none.
    std::uint64_t this_at = 0;
    // The entry of the alias index that holds this scope's depth, if any.
    AliasIndex::value_type* alias = nullptr;
};

// Byte positions of an open each block's loop header in the output.
struct LoopHeader {
    std::uint64_t for_start = 0;
    std::uint64_t local_start = 0;
    std::uint64_t local_end = 0;
    std::uint64_t value_start = 0;
    std::uint64_t value_end = 0;
    std::uint64_t body_start = 0;
};

// A name to watch for while compiling: the path or private variable whose
// text holds `offset` of the template text at `base`, and how it was read.
struct NameProbe {
    const char* base = nullptr;
    std::uint64_t offset = 0;
    std::optional<NameAt> found; // the first name read there
};

// The state lent to every step of one compile.
struct CompileContext {
    std::vector<Scope> scopes; // innermost last; the root scope first
    const BlockRegistry& blocks;
    const std::unordered_map<std::string, std::string>& helper_map;
    // Headers of the open each blocks, outermost first. Text inserted into
    // one header moves every header after it.
    std::vector<LoopHeader*> open_loops;
    // The aliases of the scopes on the stack whose local is visible, so that
    // a path finds its scope without walking the stack.
    AliasIndex aliases;
    // How many of those aliases hold a ".", which a path may then begin with.
    std::uint64_t dotted_aliases = 0;
    // Set only to learn how one name is read; compiling is the same with or without it.
    NameProbe* probe = nullptr;
};

// The scope at the bottom of every stack: paths resolve against `this_var`.
class RootScope final : public BlockScope {
public:
    explicit RootScope(std::string_view this_var) : this_var_(this_var) {}
    std::optional<std::string_view> this_expression() const override { return this_var_; }
    const BlockLocal& local_name() const override { return local_; }

private:
    std::string_view this_var_;
    BlockLocal local_;
};

// Pushes an opened block (or the root scope) on the scope stack with the next depth.
void push_scope(CompileContext& context, std::unique_ptr<BlockScope> block_scope);

// Removes the innermost scope from the stack and returns its block.
std::unique_ptr<BlockScope> pop_scope(CompileContext& context);

// Reads the local of the innermost scope again, after its block changed
// branch: a block's local does not exist in its else branch.
void refresh_innermost_local(CompileContext& context);

// A path with its leading "../" removed, and the scope they lead to.
struct ResolvedScope {
    std::string_view path;
    const Scope* scope = nullptr;
};

// Follows the "../" prefixes of `path` down the stack.
expected<ResolvedScope, TemplateError> resolve_scope(const std::vector<Scope>& scopes,
                                                     std::string_view path);

// Where a path (without "../") seen from `scope` reads from: the innermost
// visible alias that it names, else the nearest `this`, else the root context.
struct PathTarget {
    NameSource source = NameSource::Field; // Alias, BlockThis or Field (the root)
    std::uint64_t depth = 0;               // Alias and BlockThis: the scope's depth
    std::size_t alias_size = 0;            // Alias: the length of the alias in the path
};
PathTarget path_target(const CompileContext& context, std::string_view path, const Scope& scope);

// Appends the code of `path` (without "../") as seen from `scope`.
void write_path(const CompileContext& context, std::string_view path, const Scope& scope,
                std::string& output);

// Appends the name of the local of a block being opened: the alias or
// "this", then "_" and the current stack length.
void write_local_name(const CompileContext& context, std::string& output, const BlockLocal& local);

// Appends `name`, "_" and `number`.
void write_suffixed_name(std::uint64_t number, std::string_view name, std::string& output);

// Appends the code of one token.
expected<void, TemplateError> compile_value(CompileContext& context, const ExpressionSource& source,
                                            std::string& output, const ExpressionToken& token);

// Appends the prefix, the code of the expression in `source.content` and the suffix.
expected<void, TemplateError>
compile_expression(CompileContext& context, const ExpressionSource& source, std::string& output);

// Appends a `lookup` ("[" and ']') or `try_lookup` (".get(" and ')') call
// whose first argument is `first` and whose second follows it.
expected<void, TemplateError> compile_lookup(CompileContext& context,
                                             const ExpressionSource& source,
                                             std::string_view opening, char closing,
                                             const ExpressionToken& first, std::string& output);

// A pending piece of the next `write!` statement.
struct OutputSegment {
    struct Text {
        std::string_view text; // template text after whitespace control
    };
    struct Expression {
        ExpressionSource source; // the tag's content and the whole tag
        bool escaped = true;     // double braces
    };
    struct Format {
        std::string_view raw;      // the whole tag
        std::string_view spec;     // the format text, without quotes
        std::string_view argument; // the value text of the second argument
        bool escaped = true;       // double braces
    };
    std::variant<Text, Expression, Format> piece;
};

// Flushes the pending segments and opens `block`: its code, then its scope on the stack.
expected<void, TemplateError> open_block(const Compiler& compiler, std::string_view text,
                                         const BlockNode& block,
                                         std::vector<OutputSegment>& segments,
                                         CompileContext& context, std::string& output);

// Flushes the pending segments and moves the innermost block, `block`, to its else branch.
expected<void, TemplateError> enter_else(const Compiler& compiler, std::string_view text,
                                         const BlockNode& block,
                                         std::vector<OutputSegment>& segments,
                                         CompileContext& context, std::string& output);

// Appends the output segment of an expression tag (`format` calls apart).
expected<void, TemplateError> push_expression_segment(std::string_view text, const Node& node,
                                                      const ExpressionNode& expression,
                                                      std::vector<OutputSegment>& segments);

// Compiles `nodes`, gathering output pieces in `segments` and writing block
// code and flushed statements to `output`.
expected<void, TemplateError> compile_nodes(const Compiler& compiler, std::string_view text,
                                            const std::vector<Node>& nodes,
                                            std::vector<OutputSegment>& segments,
                                            CompileContext& context, std::string& output);

// The text between `start` and `end` after whitespace control by the
// neighbouring "~" delimiters.
std::string_view apply_whitespace_control(std::string_view text, std::uint64_t start,
                                          std::uint64_t end);

// Writes the pending segments as one `write!` statement and empties the list.
expected<void, TemplateError> flush_segments(std::string_view write_var,
                                             std::vector<OutputSegment>& segments,
                                             CompileContext& context, std::string& output);

} // namespace corvex
