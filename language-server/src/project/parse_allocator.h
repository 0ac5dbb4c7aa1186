// The allocator of the Rust parser (tree-sitter). Each thread keeps the blocks
// it frees in lists by size class and reuses them, so that parses on several
// threads do not queue on the process allocator's lock.
#pragma once

#include <cstddef>

namespace corvex::project {

// Routes tree-sitter's allocations through parse_malloc and the others. Must
// run before the first parser is made; later calls do nothing.
void install_parse_allocator();

// Gives the blocks that the calling thread keeps back to malloc. A thread's
// blocks are given back when it ends too.
void release_parse_blocks();

// Bytes that the calling thread keeps for reuse, headers included.
std::size_t kept_parse_bytes();

// As malloc, calloc, realloc and free, on any thread; a block may be freed or
// resized on another thread than the one that allocated it. They abort when
// memory runs out, as tree-sitter's own ones do.
void* parse_malloc(std::size_t size);
void* parse_calloc(std::size_t count, std::size_t size);
void* parse_realloc(void* block, std::size_t size);
void parse_free(void* block);

} // namespace corvex::project
