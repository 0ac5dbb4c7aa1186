// The template compiler: turns a template's text into the body of a Rust
// formatting function (a run of `write!` statements inside `if`, `if let`,
// `for` and `let` blocks).
//
// Typical use:
//   corvex::Compiler compiler =
//       corvex::new_compiler(corvex::CompilerOptions{"f", "self"},
//       corvex::default_block_helpers());
//   auto code = corvex::compile(compiler, text);
//   // code.has_value(): *code is the generated Rust;
//   // otherwise code.error().message is the text to show.
#pragma once

#include "corvex/error.h"
#include "corvex/expected.h"

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace corvex {

// The two texts the generated code uses; both are borrowed for the compiler's life.
struct CompilerOptions {
    std::string_view write_var; // the formatter variable of every `write!` ("f")
    std::string_view this_var;  // the code for the template's root context ("self")
};

// Opens one kind of block. Only the template library defines it; a registry
// holds the factories, and `default_block_helpers` fills it.
class BlockFactory;

// Frees a factory where its type is complete.
struct BlockFactoryDelete {
    BlockFactoryDelete() = default;
    // From the default deleter of a factory type, so that `std::make_unique` fills a registry.
    template <class T> BlockFactoryDelete(std::default_delete<T>) {}
    void operator()(BlockFactory* factory) const;
};

// Block-helper name to the factory that opens such a block.
using BlockRegistry =
    std::unordered_map<std::string_view, std::unique_ptr<BlockFactory, BlockFactoryDelete>>;

// Adds the eight built-in block helpers to `registry`, replacing entries of the same name.
void default_block_helpers(BlockRegistry& registry);

// A new registry holding the eight built-in block helpers.
BlockRegistry default_block_helpers();

// A compiler; it does not change while compiling, so it may compile any number of templates.
struct Compiler {
    CompilerOptions options;
    BlockRegistry blocks;
    std::unordered_map<std::string, std::string> helper_map; // helper name to the name written
};

// A compiler with the given options and registry, and an empty helper map.
Compiler new_compiler(CompilerOptions options, BlockRegistry blocks);

// The generated code of `text`, or the first syntax or compile error.
expected<std::string, TemplateError> compile(const Compiler& compiler, std::string_view text);

} // namespace corvex
