// What the compiler reads for the name at one place of a template: the bound
// struct's own field, a block's `this` or alias, a private variable, or
// nothing it accepts. Worked out by the compiler's own scope stack, opened
// for the blocks around the place, so the editor reads names as the
// generated code does.
#pragma once

#include "corvex/syntax.h"

#include <cstdint>
#include <string_view>

namespace corvex {

// Where a name is read from.
enum class NameSource : std::uint8_t {
    None,      // no name is read there: text, a helper's name, a literal, a block's tag
    Field,     // the bound struct itself: `self.<field>`
    BlockThis, // the `this` of an enclosing block
    Alias,     // the alias of an enclosing block
    Private,   // a private variable such as `@index`
    Refused,   // the compiler refuses the name, its tag, or a block around it
};

// How the name at a place is read.
struct NameAt {
    NameSource source = NameSource::None;
    // Field only: the field of the bound struct, the path's text up to its first "." after
    // the "../" prefixes; a slice of the template text.
    std::string_view field;
};

// How the compiler reads the path or private variable whose text holds byte `offset` (its
// end included) of the expression tag at `offset` in `tree`. Only the blocks around the tag
// and the tag itself are compiled, so problems elsewhere in the template do not matter.
NameAt name_at(const SyntaxTree& tree, std::uint64_t offset);

} // namespace corvex
