// Shared pieces of the fuzz targets: invariant checks that abort with a
// message, and the grammar-shaped template input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

namespace corvex::fuzz {

// Aborts with `what` when an invariant does not hold, so that libFuzzer keeps
// the input as a crash.
inline void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "invariant failed: %s\n", what);
        std::abort();
    }
}

// Template fragments for the grammar-shaped mode: every tag form, the block
// helpers and their branches, aliases, sub-expressions, literals, white space
// control, and multi-byte characters (UTF-16 pairs and Unicode white space).
inline constexpr std::string_view TEMPLATE_FRAGMENTS[] = {
    "{{",
    "}}",
    "{{{",
    "}}}",
    "{{~",
    "~}}",
    "{{!",
    "{{!--",
    "--}}",
    "{{{{",
    "}}}}",
    "{{{{/",
    "{{#",
    "{{/",
    "{{else}}",
    "{{^}}",
    "{{else ",
    "{{#if ",
    "{{/if}}",
    "{{#each ",
    "{{/each}}",
    "{{#with ",
    "{{/with}}",
    "{{#if_some ",
    "{{/if_some}}",
    "{{#unless ",
    "{{#each_ref ",
    "{{#with_ref ",
    "{{#if_some_ref ",
    " as |",
    "|",
    "x",
    "name",
    "this",
    "../",
    "a.b",
    ".",
    "@index",
    "@first",
    "@last",
    "@key",
    "@root",
    "(",
    ")",
    "lookup ",
    "try_lookup ",
    "format ",
    "\"",
    "\"{:?}\" ",
    "'",
    "\\",
    "42",
    "-1.5e3",
    "true",
    " ",
    "\n",
    "\r\n",
    "\t",
    "\xC3\xA9",
    "\xF0\x9F\x98\x80",
    "\xE2\x80\xA8",
    "\xC2\xA0",
    "raw",
    "}",
};

// A template from fuzz bytes. An even first byte gives the remaining bytes as
// they are; an odd one maps each remaining byte to a fragment, which reaches
// nested blocks and branches far sooner than raw bytes do. The other bits of
// the first byte are left for a target's own choices.
inline std::string template_from_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return {};
    }
    if ((data[0] & 1) == 0) {
        return std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    }
    std::string out;
    for (std::size_t i = 1; i < size; ++i) {
        out += TEMPLATE_FRAGMENTS[data[i] % std::size(TEMPLATE_FRAGMENTS)];
    }
    return out;
}

// True when `offset` is the end of `text` or the start of a UTF-8 character.
inline bool on_char_boundary(std::string_view text, std::uint64_t offset) {
    return offset == text.size() ||
           (offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80);
}

} // namespace corvex::fuzz
