// Names as the features read them: the built-in helpers with their texts, and
// the small rules for the names written in templates and contexts.
#pragma once

#include "corvex/scope.h"

#include <array>
#include <string_view>

namespace corvex::features {

// One built-in block helper as completion and hover describe it.
struct BlockHelperInfo {
    std::string_view name;
    std::string_view description;
};

// One built-in helper as completion, hover and signature help describe it.
struct HelperInfo {
    std::string_view name;
    std::string_view signature;
    std::string_view description;
};

// The eight built-in block helpers, in completion order.
inline constexpr std::array<BlockHelperInfo, 8> BLOCK_HELPERS{{
    {"if", "Render a body when a value is truthy."},
    {"unless", "Render a body when a value is falsey."},
    {"if_some", "Match an `Option` and bind its contained value."},
    {"if_some_ref", "Borrow an `Option` and bind its contained value."},
    {"with", "Use a value as the current template context."},
    {"with_ref", "Borrow a value as the current template context."},
    {"each", "Iterate over a value, with an optional empty branch."},
    {"each_ref", "Borrow and iterate over a value."},
}};

// The descriptions follow the template library's helpers one for one.
static_assert([] {
    for (std::size_t i = 0; i < BLOCK_HELPERS.size(); ++i) {
        if (BLOCK_HELPERS[i].name != BLOCK_HELPER_SCOPES[i].name) {
            return false;
        }
    }
    return BLOCK_HELPERS.size() == BLOCK_HELPER_SCOPES.size();
}());

// The three built-in helpers, in completion order.
inline constexpr std::array<HelperInfo, 3> HELPERS{{
    {"lookup", "lookup values index", "Index a value with `values[index]`."},
    {"try_lookup", "try_lookup map key", "Look up a value with `map.get(key)`."},
    {"format", "format \"{specifier}\" value", "Render a value with a Rust format specifier."},
}};

// The built-in helper named `name`, or null.
inline const HelperInfo* find_helper(std::string_view name) {
    for (const HelperInfo& info : HELPERS) {
        if (info.name == name) {
            return &info;
        }
    }
    return nullptr;
}

// The text after the last "::" of a helper path, or the whole path.
inline std::string_view last_segment(std::string_view path) {
    const auto at = path.rfind("::");
    return at == std::string_view::npos ? path : path.substr(at + 2);
}

// The field that a path refers to: its text without leading "../" and up to the first ".".
inline std::string_view referenced_field_name(std::string_view path) {
    while (path.starts_with("../")) {
        path.remove_prefix(3);
    }
    return path.substr(0, path.find('.'));
}

} // namespace corvex::features
