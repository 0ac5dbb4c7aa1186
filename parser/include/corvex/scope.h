// How the built-in block helpers scope the names inside them: one record per
// helper, read by the compiler (and so by `name_at`, which hover and
// go-to-definition ask), the private-variable check, completion and the
// context check.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace corvex {

// What a block helper does with its value, and so the code it is compiled to.
enum class BlockKind : std::uint8_t {
    If,     // `if`: the main branch runs when the value is truthy
    Unless, // `unless`: the main branch runs when the value is falsey
    IfSome, // `if_some`: unpacks an `Option`; the else branch runs on `None`
    With,   // `with`: binds the value; no else branch
    Each,   // `each`: a loop; the else branch runs when it ran no pass
};

// One built-in block helper.
struct BlockHelperScope {
    std::string_view name;
    BlockKind kind;
    bool by_reference; // `_ref`: the value is borrowed

    // The main branch sees the block's value: by the alias after "as", or else as `this`.
    constexpr bool rebinds_this() const {
        return kind == BlockKind::IfSome || kind == BlockKind::With || kind == BlockKind::Each;
    }
    // An else branch is allowed.
    constexpr bool has_else() const { return kind != BlockKind::With; }
    // Names in the else branch resolve as just outside the block, since no helper binds
    // anything there; "../" still counts the block.
    constexpr bool else_sees_enclosing() const { return has_else(); }
    // The main branch binds the private variables @index, @key and @value.
    constexpr bool is_each() const { return kind == BlockKind::Each; }
};

// The eight built-in block helpers, in registration order.
inline constexpr std::array<BlockHelperScope, 8> BLOCK_HELPER_SCOPES{{
    {"if", BlockKind::If, false},
    {"unless", BlockKind::Unless, false},
    {"if_some", BlockKind::IfSome, false},
    {"if_some_ref", BlockKind::IfSome, true},
    {"with", BlockKind::With, false},
    {"with_ref", BlockKind::With, true},
    {"each", BlockKind::Each, false},
    {"each_ref", BlockKind::Each, true},
}};

// The built-in block helper named `name`, or null.
constexpr const BlockHelperScope* find_block_helper_scope(std::string_view name) {
    for (const BlockHelperScope& scope : BLOCK_HELPER_SCOPES) {
        if (scope.name == name) {
            return &scope;
        }
    }
    return nullptr;
}

// Whether `name` is `each` or `each_ref`.
constexpr bool is_each_block(std::string_view name) {
    const BlockHelperScope* scope = find_block_helper_scope(name);
    return scope != nullptr && scope->is_each();
}

// How an alias token is read: without the bars around it ("|item|" is "item").
constexpr std::string_view trim_bars(std::string_view token) {
    while (token.starts_with('|')) {
        token.remove_prefix(1);
    }
    while (token.ends_with('|')) {
        token.remove_suffix(1);
    }
    return token;
}

} // namespace corvex
