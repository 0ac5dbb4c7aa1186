// The allocator of the Rust parser (tree-sitter). Each thread carves its
// blocks from segments of its own, mapped from the system, so that parses on
// several threads share no lock; a block carries no header, as its size class
// is found from its address. Large blocks are mappings of their own, resized
// by remapping their pages rather than copying them.
#pragma once

#include <cstddef>

// Defined in builds with AddressSanitizer, where the allocator poisons every
// byte that no block may touch (free blocks, unused page space, the tail past
// a block's requested size), so that overruns inside the parser are reported.
#if defined(__SANITIZE_ADDRESS__)
#define CORVEX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVEX_ASAN 1
#endif
#endif

namespace corvex::project {

// Routes tree-sitter's allocations through parse_malloc and the others. Must
// run before the first parser is made; later calls do nothing.
void install_parse_allocator();

// Gives back to the system the calling thread's segments that hold no block,
// and the free pages of the others. Also takes over the segments of threads
// that ended while blocks in them were still in use, and gives those back
// once their blocks are freed. A thread's segments are given back when it
// ends too.
void release_parse_blocks();

// Bytes of the calling thread's segments that hold no block: kept for reuse
// until release_parse_blocks.
std::size_t kept_parse_bytes();

// Bytes that the parse allocator has mapped, on all threads, now and at its
// peak since the last reset_parse_peak.
std::size_t mapped_parse_bytes();
std::size_t peak_mapped_parse_bytes();
void reset_parse_peak();

// As malloc, calloc, realloc and free, on any thread; a block may be freed or
// resized on another thread than the one that allocated it. A block is
// aligned to 8 bytes, and to 16 when its size is a multiple of 16 (no object
// of alignment 16 has another size). They abort when memory runs out, as
// tree-sitter's own ones do.
void* parse_malloc(std::size_t size);
void* parse_calloc(std::size_t count, std::size_t size);
void* parse_realloc(void* block, std::size_t size);
void parse_free(void* block);

} // namespace corvex::project
