#include "parse_allocator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <tree_sitter/api.h>

namespace corvex::project {
namespace {

// Sizes of the classes: steps of 16 bytes up to 256, then four steps per
// doubling up to 16 KiB. Larger blocks go to malloc and back to free directly.
constexpr std::array<std::size_t, 40> CLASS_SIZES = [] {
    std::array<std::size_t, 40> sizes{};
    std::size_t i = 0;
    for (std::size_t size = 16; size <= 256; size += 16) {
        sizes[i++] = size;
    }
    for (std::size_t base = 256; base < 16384; base *= 2) {
        for (std::size_t quarter = 1; quarter <= 4; ++quarter) {
            sizes[i++] = base + base / 4 * quarter;
        }
    }
    return sizes;
}();
static_assert(CLASS_SIZES.back() == 16384);

constexpr std::uint32_t LARGE = CLASS_SIZES.size();

// The smallest class that holds size, or LARGE; without a search, as it runs
// for every allocation of a parse.
constexpr std::uint32_t class_of(std::size_t size) {
    if (size <= 256) {
        return size == 0 ? 0 : static_cast<std::uint32_t>((size - 1) >> 4);
    }
    if (size > CLASS_SIZES.back()) {
        return LARGE;
    }
    const int power = std::bit_width(size - 1) - 1; // 2^power < size <= 2^(power + 1)
    const std::size_t base = std::size_t{1} << power;
    const std::size_t quarter = (size - base + base / 4 - 1) / (base / 4);
    return static_cast<std::uint32_t>(16 + (power - 8) * 4 + quarter - 1);
}
static_assert(class_of(0) == 0 && [] {
    for (std::uint32_t c = 0; c < LARGE; ++c) {
        if (class_of(CLASS_SIZES[c] - 1) != c || class_of(CLASS_SIZES[c]) != c ||
            class_of(CLASS_SIZES[c] + 1) != c + 1) {
            return false;
        }
    }
    return true;
}());

// Bytes that one thread keeps at most; what it frees beyond goes to free.
constexpr std::size_t KEEP_LIMIT = std::size_t{16} << 20;

// Before each block, keeping malloc's 16-byte alignment.
struct alignas(16) Header {
    std::uint32_t size_class; // index into CLASS_SIZES, or LARGE
    std::size_t capacity;     // usable bytes after the header
};
static_assert(sizeof(Header) == 16);

struct FreeBlock {
    FreeBlock* next;
};

// The calling thread's lists. Trivially destructible, so that it stays usable
// while other thread-local objects are destroyed after ThreadEnd.
struct ThreadLists {
    std::array<FreeBlock*, CLASS_SIZES.size()> heads;
    std::size_t kept_bytes;
    bool registered; // ThreadEnd will run at this thread's end
    bool ended;      // ThreadEnd ran: blocks go straight to free
};
constinit thread_local ThreadLists lists{};

struct ThreadEnd {
    bool armed = false;
    ~ThreadEnd() {
        release_parse_blocks();
        lists.ended = true;
    }
};
thread_local ThreadEnd thread_end;

void register_thread() {
    if (!lists.registered) {
        lists.registered = true;
        thread_end.armed = true; // the first use registers its destructor
    }
}

[[noreturn]] void out_of_memory(std::size_t size) {
    std::fprintf(stderr, "parser failed to allocate %zu bytes\n", size);
    std::abort();
}

Header* header_of(void* block) {
    return static_cast<Header*>(block) - 1;
}

void* raw_block(std::uint32_t size_class, std::size_t capacity) {
    if (capacity > SIZE_MAX - sizeof(Header)) {
        out_of_memory(capacity);
    }
    auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + capacity));
    if (!header) {
        out_of_memory(capacity);
    }
    header->size_class = size_class;
    header->capacity = capacity;
    return header + 1;
}

} // namespace

void* parse_malloc(std::size_t size) {
    const std::uint32_t size_class = class_of(size);
    if (size_class == LARGE) {
        return raw_block(LARGE, size);
    }
    if (FreeBlock* kept = lists.heads[size_class]) {
        lists.heads[size_class] = kept->next;
        lists.kept_bytes -= sizeof(Header) + CLASS_SIZES[size_class];
        return kept;
    }
    return raw_block(size_class, CLASS_SIZES[size_class]);
}

void* parse_calloc(std::size_t count, std::size_t size) {
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        out_of_memory(SIZE_MAX);
    }
    void* block = parse_malloc(bytes);
    std::memset(block, 0, bytes);
    return block;
}

void* parse_realloc(void* block, std::size_t size) {
    if (!block) {
        return parse_malloc(size);
    }
    Header* header = header_of(block);
    if (header->size_class == LARGE && size > CLASS_SIZES.back()) {
        if (size > SIZE_MAX - sizeof(Header)) {
            out_of_memory(size);
        }
        auto* moved = static_cast<Header*>(std::realloc(header, sizeof(Header) + size));
        if (!moved) {
            out_of_memory(size);
        }
        moved->capacity = size;
        return moved + 1;
    }
    // A small block keeps its class when it shrinks.
    if (header->size_class != LARGE && size <= header->capacity) {
        return block;
    }
    void* moved = parse_malloc(size);
    std::memcpy(moved, block, std::min(size, header->capacity));
    parse_free(block);
    return moved;
}

void parse_free(void* block) {
    if (!block) {
        return;
    }
    Header* header = header_of(block);
    const std::size_t bytes = sizeof(Header) + header->capacity;
    if (header->size_class == LARGE || lists.ended || lists.kept_bytes + bytes > KEEP_LIMIT) {
        std::free(header);
        return;
    }
    register_thread();
    auto* kept = static_cast<FreeBlock*>(block);
    kept->next = lists.heads[header->size_class];
    lists.heads[header->size_class] = kept;
    lists.kept_bytes += bytes;
}

void release_parse_blocks() {
    for (FreeBlock*& head : lists.heads) {
        while (FreeBlock* kept = head) {
            head = kept->next;
            std::free(header_of(kept));
        }
    }
    lists.kept_bytes = 0;
}

std::size_t kept_parse_bytes() {
    return lists.kept_bytes;
}

void install_parse_allocator() {
    static std::once_flag once;
    std::call_once(once,
                   [] { ts_set_allocator(parse_malloc, parse_calloc, parse_realloc, parse_free); });
}

} // namespace corvex::project
