#include "parse_allocator.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include <sys/mman.h>

#include <tree_sitter/api.h>

#ifdef CORVEX_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace corvex::project {
namespace {

// Small blocks live in segments: SEGMENT bytes aligned to SEGMENT, so that a
// block's segment is its address with the low bits cleared. A segment starts
// with its header and is cut into pages of PAGE bytes, each page holding
// blocks of one size class. Blocks above SMALL_MAX are mappings of their own,
// also aligned to SEGMENT, that start with a short header.
constexpr std::size_t SEGMENT = std::size_t{4} << 20;
constexpr std::size_t PAGE = std::size_t{64} << 10;
constexpr std::size_t PAGES = SEGMENT / PAGE;
constexpr std::size_t SYSTEM_PAGE = 4096;
constexpr std::size_t SMALL_PAGE_SEGMENTS = 2;

// Sizes of the classes: steps of 8 bytes up to 256 (a parse's tree is mostly
// nodes of 80 to 136 bytes in steps of 8), then eight steps per doubling up to
// 16 KiB, multiples of 16 from there on.
constexpr std::size_t SMALL_CLASSES = 32;
constexpr std::array<std::size_t, SMALL_CLASSES + 48> CLASS_SIZES = [] {
    std::array<std::size_t, SMALL_CLASSES + 48> sizes{};
    std::size_t i = 0;
    for (std::size_t size = 8; size <= 256; size += 8) {
        sizes[i++] = size;
    }
    for (std::size_t base = 256; base < 16384; base *= 2) {
        for (std::size_t eighth = 1; eighth <= 8; ++eighth) {
            sizes[i++] = base + base / 8 * eighth;
        }
    }
    return sizes;
}();
constexpr std::size_t SMALL_MAX = CLASS_SIZES.back();
static_assert(SMALL_MAX == 16384 && PAGE % SMALL_MAX == 0);

// The smallest class that holds size; without a search, as it runs for every
// allocation of a parse. size is at most SMALL_MAX.
constexpr std::uint32_t class_of(std::size_t size) {
    if (size <= 256) {
        return size == 0 ? 0 : static_cast<std::uint32_t>((size - 1) >> 3);
    }
    const int power = std::bit_width(size - 1) - 1; // 2^power < size <= 2^(power + 1)
    const std::size_t base = std::size_t{1} << power;
    const std::size_t eighth = (size - base + base / 8 - 1) / (base / 8);
    return static_cast<std::uint32_t>(SMALL_CLASSES + (power - 8) * 8 + eighth - 1);
}
static_assert(class_of(0) == 0 && [] {
    for (std::uint32_t c = 0; c < CLASS_SIZES.size(); ++c) {
        if (class_of(CLASS_SIZES[c] - 1) != c || class_of(CLASS_SIZES[c]) != c ||
            (c + 1 < CLASS_SIZES.size() && class_of(CLASS_SIZES[c] + 1) != c + 1)) {
            return false;
        }
    }
    return true;
}());

struct FreeBlock {
    FreeBlock* next;
};

// Under AddressSanitizer, what no one may touch is poisoned: free blocks, page
// space never handed out, and a block's bytes past its requested size up to
// its class size (or its mapping's end). Segment and large-block headers stay
// addressable, as the allocator reads them on every free. A block's bytes are
// unpoisoned when it is handed out. Elsewhere all of this compiles to nothing.
#ifdef CORVEX_ASAN
void poison(const void* start, std::size_t bytes) {
    ASAN_POISON_MEMORY_REGION(start, bytes);
}
void unpoison(const void* start, std::size_t bytes) {
    ASAN_UNPOISON_MEMORY_REGION(start, bytes);
}
// The bytes its owner asked for: the poison starts right after them.
std::size_t requested_bytes(void* block, std::size_t capacity) {
    const void* poisoned = __asan_region_is_poisoned(block, capacity);
    return poisoned ? static_cast<std::size_t>(static_cast<const char*>(poisoned) -
                                               static_cast<const char*>(block))
                    : capacity;
}
// A free block's link lives in its first word, which stays poisoned: the
// allocator reaches it with its accesses unchecked, so that no window opens
// in which another's use of the freed block goes unreported.
#define CORVEX_LINK_ACCESS __attribute__((no_sanitize_address))
#else
void poison(const void*, std::size_t) {}
void unpoison(const void*, std::size_t) {}
std::size_t requested_bytes(void*, std::size_t capacity) {
    return capacity;
}
#define CORVEX_LINK_ACCESS
#endif

CORVEX_LINK_ACCESS FreeBlock* next_of(const FreeBlock* block) {
    return block->next;
}
CORVEX_LINK_ACCESS void set_next(FreeBlock* block, FreeBlock* next) {
    block->next = next;
}

struct Heap;

// One page's blocks. The owning thread hands them out from `free`, then from
// the part never used; other threads give theirs back through `remote`.
struct Page {
    FreeBlock* free;
    std::atomic<FreeBlock*> remote;
    char* bump; // the part never handed out: [bump, end)
    char* end;
    Page* next; // in the owner's list of pages with room, by class
    Page* prev;
    std::uint32_t used;       // blocks handed out and not yet back in `free`
    std::uint32_t block_size; // 0 while the page is free
    std::uint32_t size_class;
    bool listed;
};

enum class Kind : std::uint32_t { Small = 0x5e9a11, Large = 0x1a29e };

struct Segment {
    Kind kind;
    std::atomic<Heap*> owner; // null once its thread ended, until one takes it over
    Segment* next;            // the owner's segments, or the abandoned ones
    Segment* next_spare;      // the owner's segments with a free page
    bool spare;
    std::uint32_t pages_used;
    std::uint32_t free_count;
    std::array<std::uint8_t, PAGES> free_pages;
    std::array<Page, PAGES> pages;
};
static_assert(PAGES <= 256);

// Before a large block, at the start of its mapping.
struct alignas(16) LargeHeader {
    Kind kind;
    std::size_t mapped; // bytes of the mapping, header included
};

constexpr std::size_t SEGMENT_HEADER = (sizeof(Segment) + 63) / 64 * 64;
static_assert(SEGMENT_HEADER < PAGE / 2);

// A thread's segments and its pages by class. Trivially destructible, so that
// it stays usable while other thread-local objects are destroyed after
// ThreadEnd.
struct Heap {
    std::array<Page*, CLASS_SIZES.size()> current; // the page blocks come from
    std::array<Page*, CLASS_SIZES.size()> room;    // other pages with room
    Segment* segments;
    Segment* spares;
    std::size_t segment_count;
    bool registered; // ThreadEnd will run at this thread's end
    bool ended;      // ThreadEnd ran: blocks come from mappings of their own
};
constinit thread_local Heap heap{};

// Segments whose thread ended while blocks in them were in use.
constinit std::mutex abandoned_mutex;
constinit Segment* abandoned = nullptr;

constinit std::atomic<std::size_t> mapped_bytes{0};
constinit std::atomic<std::size_t> peak_bytes{0};

void count_mapped(std::size_t bytes) {
    const std::size_t now = mapped_bytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    std::size_t peak = peak_bytes.load(std::memory_order_relaxed);
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}
void count_unmapped(std::size_t bytes) {
    mapped_bytes.fetch_sub(bytes, std::memory_order_relaxed);
}

[[noreturn]] void out_of_memory(std::size_t size) {
    std::fprintf(stderr, "parser failed to allocate %zu bytes\n", size);
    std::abort();
}

char* align_up(char* address, std::size_t alignment) {
    const auto value = reinterpret_cast<std::uintptr_t>(address);
    return reinterpret_cast<char*>((value + alignment - 1) & ~(alignment - 1));
}

// Maps `bytes` (a multiple of the system page) at an address aligned to
// SEGMENT. The system usually places a mapping right below the previous one,
// so a plain mapping is tried first; otherwise a larger one is trimmed.
char* map_aligned(std::size_t bytes) {
    constexpr int PROT = PROT_READ | PROT_WRITE;
    constexpr int FLAGS = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    void* mapped = ::mmap(nullptr, bytes, PROT, FLAGS, -1, 0);
    if (mapped == MAP_FAILED) {
        out_of_memory(bytes);
    }
    auto* start = static_cast<char*>(mapped);
    if (align_up(start, SEGMENT) != start) {
        ::munmap(mapped, bytes);
        if (bytes > SIZE_MAX - SEGMENT) {
            out_of_memory(bytes);
        }
        mapped = ::mmap(nullptr, bytes + SEGMENT, PROT, FLAGS, -1, 0);
        if (mapped == MAP_FAILED) {
            out_of_memory(bytes);
        }
        auto* wide = static_cast<char*>(mapped);
        start = align_up(wide, SEGMENT);
        if (start != wide) {
            ::munmap(wide, static_cast<std::size_t>(start - wide));
        }
        if (wide + SEGMENT != start) {
            ::munmap(start + bytes, static_cast<std::size_t>(wide + SEGMENT - start));
        }
    }
    count_mapped(bytes);
    return start;
}

// Whatever the system maps here later starts addressable.
void unmap(void* start, std::size_t bytes) {
    unpoison(start, bytes);
    ::munmap(start, bytes);
    count_unmapped(bytes);
}

Segment* segment_of(const void* block) {
    return reinterpret_cast<Segment*>(reinterpret_cast<std::uintptr_t>(block) & ~(SEGMENT - 1));
}

Page& page_of(Segment* segment, const void* block) {
    const auto offset = static_cast<std::size_t>(static_cast<const char*>(block) -
                                                 reinterpret_cast<const char*>(segment));
    return segment->pages[offset / PAGE];
}

char* page_start(Segment* segment, std::size_t index) {
    char* start = reinterpret_cast<char*>(segment) + index * PAGE;
    return index == 0 ? start + SEGMENT_HEADER : start;
}

// --- large blocks ---

constexpr std::size_t LARGE_HEADER = sizeof(LargeHeader);

std::size_t large_mapping(std::size_t size) {
    if (size > SIZE_MAX - LARGE_HEADER - SYSTEM_PAGE) {
        out_of_memory(size);
    }
    return (size + LARGE_HEADER + SYSTEM_PAGE - 1) / SYSTEM_PAGE * SYSTEM_PAGE;
}

// The header and the block's bytes addressable, the rest of the mapping
// poisoned.
void* hand_out_large(LargeHeader* header, std::size_t size) {
    char* block = reinterpret_cast<char*>(header + 1);
    unpoison(header, LARGE_HEADER + size);
    poison(block + size, header->mapped - LARGE_HEADER - size);
    return block;
}

void* large_malloc(std::size_t size) {
    const std::size_t bytes = large_mapping(size);
    auto* header = reinterpret_cast<LargeHeader*>(map_aligned(bytes));
    header->kind = Kind::Large;
    header->mapped = bytes;
    return hand_out_large(header, size);
}

// Resizes a large block's mapping, in place when the pages after it are free,
// otherwise by moving its pages to a new aligned address: never a copy.
void* large_realloc(LargeHeader* header, std::size_t size) {
    const std::size_t bytes = large_mapping(size);
    const std::size_t old = header->mapped;
    if (bytes == old) {
        return hand_out_large(header, size);
    }
    unpoison(header, old); // its pages move or shrink away
    if (::mremap(header, old, bytes, 0) != MAP_FAILED) {
        header->mapped = bytes;
        count_mapped(bytes);
        count_unmapped(old);
        return hand_out_large(header, size);
    }
    // A reservation that holds an aligned range of `bytes`, which the pages
    // then move into; the rest of the reservation is given back.
    void* reserved = ::mmap(nullptr, bytes + SEGMENT, PROT_NONE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED) {
        out_of_memory(size);
    }
    auto* wide = static_cast<char*>(reserved);
    char* start = align_up(wide, SEGMENT);
    if (::mremap(header, old, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, start) == MAP_FAILED) {
        out_of_memory(size);
    }
    if (start != wide) {
        ::munmap(wide, static_cast<std::size_t>(start - wide));
    }
    if (wide + SEGMENT != start) {
        ::munmap(start + bytes, static_cast<std::size_t>(wide + SEGMENT - start));
    }
    header = reinterpret_cast<LargeHeader*>(start);
    header->mapped = bytes;
    count_mapped(bytes);
    count_unmapped(old);
    return hand_out_large(header, size);
}

// --- the calling thread's heap ---

void thread_ended();

struct ThreadEnd {
    bool armed = false;
    ~ThreadEnd() { thread_ended(); }
};
thread_local ThreadEnd thread_end;

void list_page(Page& page) {
    Page*& head = heap.room[page.size_class];
    page.prev = nullptr;
    page.next = head;
    if (head) {
        head->prev = &page;
    }
    head = &page;
    page.listed = true;
}

void unlist_page(Page& page) {
    if (page.prev) {
        page.prev->next = page.next;
    } else {
        heap.room[page.size_class] = page.next;
    }
    if (page.next) {
        page.next->prev = page.prev;
    }
    page.listed = false;
}

// Moves the blocks that other threads gave back into the page's own list.
void collect_remote(Page& page) {
    FreeBlock* block = page.remote.exchange(nullptr, std::memory_order_acquire);
    while (block) {
        FreeBlock* next = next_of(block);
        set_next(block, page.free);
        page.free = block;
        --page.used;
        block = next;
    }
}

void add_spare(Segment& segment) {
    if (!segment.spare) {
        segment.spare = true;
        segment.next_spare = heap.spares;
        heap.spares = &segment;
    }
}

// Gives an empty page back to its segment.
void retire_page(Segment& segment, Page& page) {
    if (page.listed) {
        unlist_page(page);
    }
    if (heap.current[page.size_class] == &page) {
        heap.current[page.size_class] = nullptr;
    }
    page.block_size = 0;
    page.free = nullptr;
    segment.free_pages[segment.free_count++] =
        static_cast<std::uint8_t>(static_cast<std::size_t>(&page - segment.pages.data()));
    --segment.pages_used;
    add_spare(segment);
}

// Called when the thread first holds a segment, made or taken over: arms
// ThreadEnd, which gives the thread's segments back when it ends.
void hold_segments() {
    if (!heap.registered) {
        heap.registered = true;
        thread_end.armed = true; // the first use registers its destructor
    }
}

Segment* new_segment() {
    hold_segments();
    auto* segment = reinterpret_cast<Segment*>(map_aligned(SEGMENT));
    unpoison(segment, SEGMENT_HEADER);
    poison(reinterpret_cast<char*>(segment) + SEGMENT_HEADER, SEGMENT - SEGMENT_HEADER);
    // A large parse fills its segments densely: huge pages then halve its
    // time (fewer faults and TLB misses). A thread's first segments stay in
    // small pages, so that the many threads of a load of small files do not
    // each hold whole huge pages.
    if (++heap.segment_count > SMALL_PAGE_SEGMENTS) {
        ::madvise(segment, SEGMENT, MADV_HUGEPAGE);
    }
    segment->kind = Kind::Small;
    segment->owner.store(&heap, std::memory_order_relaxed);
    segment->next = heap.segments;
    heap.segments = segment;
    segment->next_spare = nullptr;
    segment->spare = false;
    segment->pages_used = 0;
    segment->free_count = static_cast<std::uint32_t>(PAGES);
    for (std::size_t i = 0; i < PAGES; ++i) {
        // Handed out from the lowest page up.
        segment->free_pages[i] = static_cast<std::uint8_t>(PAGES - 1 - i);
        Page& page = segment->pages[i];
        page.free = nullptr;
        page.remote.store(nullptr, std::memory_order_relaxed);
        page.block_size = 0;
        page.listed = false;
    }
    add_spare(*segment);
    return segment;
}

// A free page for the class, from a segment with one or a new segment.
Page& new_page(std::uint32_t size_class) {
    while (heap.spares && heap.spares->free_count == 0) {
        heap.spares->spare = false;
        heap.spares = heap.spares->next_spare;
    }
    Segment* segment = heap.spares ? heap.spares : new_segment();
    const std::size_t index = segment->free_pages[--segment->free_count];
    ++segment->pages_used;
    Page& page = segment->pages[index];
    page.free = nullptr;
    page.bump = page_start(segment, index);
    page.end = reinterpret_cast<char*>(segment) + (index + 1) * PAGE;
    page.used = 0;
    page.block_size = static_cast<std::uint32_t>(CLASS_SIZES[size_class]);
    page.size_class = size_class;
    page.listed = false;
    return page;
}

void* take(Page& page) {
    ++page.used;
    if (FreeBlock* block = page.free) {
        page.free = next_of(block);
        return block;
    }
    void* block = page.bump;
    page.bump += page.block_size;
    return block;
}

bool has_room(const Page& page) {
    return page.free || page.bump + page.block_size <= page.end;
}

void* small_malloc_slow(std::uint32_t size_class) {
    if (Page* page = heap.current[size_class]) {
        collect_remote(*page);
        if (has_room(*page)) {
            return take(*page);
        }
        heap.current[size_class] = nullptr; // full: listed again once a block comes back
    }
    while (Page* page = heap.room[size_class]) {
        unlist_page(*page);
        collect_remote(*page);
        if (has_room(*page)) {
            heap.current[size_class] = page;
            return take(*page);
        }
    }
    Page& page = new_page(size_class);
    heap.current[size_class] = &page;
    return take(page);
}

void* small_malloc(std::uint32_t size_class) {
    if (Page* page = heap.current[size_class]) {
        if (FreeBlock* block = page->free) {
            page->free = next_of(block);
            ++page->used;
            return block;
        }
        if (page->bump + page->block_size <= page->end) {
            void* block = page->bump;
            page->bump += page->block_size;
            ++page->used;
            return block;
        }
    }
    return small_malloc_slow(size_class);
}

void small_free(Segment* segment, void* block) {
    Page& page = page_of(segment, block);
    auto* freed = static_cast<FreeBlock*>(block);
    poison(block, page.block_size);
    if (segment->owner.load(std::memory_order_relaxed) != &heap) {
        FreeBlock* head = page.remote.load(std::memory_order_relaxed);
        do {
            set_next(freed, head);
        } while (!page.remote.compare_exchange_weak(head, freed, std::memory_order_release,
                                                    std::memory_order_relaxed));
        return;
    }
    set_next(freed, page.free);
    page.free = freed;
    if (--page.used == 0 && heap.current[page.size_class] != &page) {
        retire_page(*segment, page);
    } else if (!page.listed && heap.current[page.size_class] != &page) {
        list_page(page);
    }
}

// Takes over the segments of ended threads.
void adopt_abandoned() {
    Segment* taken = nullptr;
    {
        const std::lock_guard lock(abandoned_mutex);
        taken = std::exchange(abandoned, nullptr);
    }
    if (taken) {
        hold_segments();
    }
    while (Segment* segment = taken) {
        taken = segment->next;
        segment->owner.store(&heap, std::memory_order_relaxed);
        segment->next = heap.segments;
        heap.segments = segment;
        ++heap.segment_count;
        segment->spare = false;
        for (Page& page : segment->pages) {
            page.listed = false;
        }
    }
}

// Collects every page's returned blocks, gives empty pages back to their
// segments and empty segments back to the system; the free pages of the
// segments still in use are given back to the system too. Rebuilds the lists
// of pages with room and of segments with free pages.
void release_heap() {
    adopt_abandoned();
    heap.room = {};
    heap.spares = nullptr;
    Segment** link = &heap.segments;
    while (Segment* segment = *link) {
        segment->spare = false;
        for (Page& page : segment->pages) {
            page.listed = false;
            if (page.block_size != 0) {
                collect_remote(page);
                if (page.used == 0) {
                    retire_page(*segment, page);
                }
            }
        }
        if (segment->pages_used == 0) {
            *link = segment->next;
            --heap.segment_count;
            unmap(segment, SEGMENT);
            continue;
        }
        link = &segment->next;
        for (std::size_t i = 0; i < PAGES;) {
            std::size_t run = 0;
            while (i + run < PAGES && segment->pages[i + run].block_size == 0) {
                ++run;
            }
            if (run > 0) {
                char* start = align_up(page_start(segment, i), SYSTEM_PAGE);
                char* end = reinterpret_cast<char*>(segment) + (i + run) * PAGE;
                ::madvise(start, static_cast<std::size_t>(end - start), MADV_DONTNEED);
                i += run;
            } else {
                Page& page = segment->pages[i];
                if (heap.current[page.size_class] != &page && has_room(page)) {
                    list_page(page);
                }
                ++i;
            }
        }
    }
    heap.spares = nullptr;
    for (Segment* segment = heap.segments; segment; segment = segment->next) {
        segment->spare = false;
        if (segment->free_count > 0) {
            add_spare(*segment);
        }
    }
}

void thread_ended() {
    release_heap();
    Segment* segment = heap.segments;
    heap = Heap{};
    heap.ended = true;
    while (segment) {
        Segment* next = segment->next;
        segment->owner.store(nullptr, std::memory_order_relaxed);
        {
            const std::lock_guard lock(abandoned_mutex);
            segment->next = abandoned;
            abandoned = segment;
        }
        segment = next;
    }
}

std::size_t block_size(void* block) {
    Segment* segment = segment_of(block);
    if (segment->kind == Kind::Large) {
        return reinterpret_cast<LargeHeader*>(segment)->mapped - LARGE_HEADER;
    }
    return page_of(segment, block).block_size;
}

} // namespace

void* parse_malloc(std::size_t size) {
    if (size > SMALL_MAX || heap.ended) {
        return large_malloc(size);
    }
    void* block = small_malloc(class_of(size));
    unpoison(block, size);
    return block;
}

void* parse_calloc(std::size_t count, std::size_t size) {
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        out_of_memory(SIZE_MAX);
    }
    if (bytes > SMALL_MAX || heap.ended) {
        return large_malloc(bytes); // fresh pages are zero
    }
    void* block = small_malloc(class_of(bytes));
    unpoison(block, bytes);
    std::memset(block, 0, bytes);
    return block;
}

void* parse_realloc(void* block, std::size_t size) {
    if (!block) {
        return parse_malloc(size);
    }
    Segment* segment = segment_of(block);
    if (segment->kind == Kind::Large && size > SMALL_MAX) {
        return large_realloc(reinterpret_cast<LargeHeader*>(segment), size);
    }
    const std::size_t capacity = block_size(block);
    // A small block keeps its class when it shrinks, unless its size needs an
    // alignment of 16 that the block lacks (a class of an odd multiple of 8).
    if (segment->kind == Kind::Small && size <= capacity &&
        (size % 16 != 0 || reinterpret_cast<std::uintptr_t>(block) % 16 == 0)) {
        poison(block, capacity);
        unpoison(block, size);
        return block;
    }
    void* moved = parse_malloc(size);
    std::memcpy(moved, block, std::min(size, requested_bytes(block, capacity)));
    parse_free(block);
    return moved;
}

void parse_free(void* block) {
    if (!block) {
        return;
    }
    Segment* segment = segment_of(block);
    if (segment->kind == Kind::Large) {
        const std::size_t mapped = reinterpret_cast<LargeHeader*>(segment)->mapped;
        unmap(segment, mapped);
        return;
    }
    small_free(segment, block);
}

void release_parse_blocks() {
    if (!heap.ended) {
        release_heap();
    }
}

std::size_t kept_parse_bytes() {
    std::size_t kept = 0;
    for (Segment* segment = heap.segments; segment; segment = segment->next) {
        for (std::size_t i = 0; i < PAGES; ++i) {
            Page& page = segment->pages[i];
            const std::size_t bytes = static_cast<std::size_t>(
                reinterpret_cast<char*>(segment) + (i + 1) * PAGE - page_start(segment, i));
            if (page.block_size == 0) {
                kept += bytes;
                continue;
            }
            // Blocks given back by other threads count as kept, though not yet collected.
            std::size_t used = page.used;
            for (FreeBlock* block = page.remote.load(std::memory_order_acquire); block;
                 block = next_of(block)) {
                --used;
            }
            kept += bytes - used * page.block_size;
        }
    }
    return kept;
}

std::size_t mapped_parse_bytes() {
    return mapped_bytes.load(std::memory_order_relaxed);
}

std::size_t peak_mapped_parse_bytes() {
    return peak_bytes.load(std::memory_order_relaxed);
}

void reset_parse_peak() {
    peak_bytes.store(mapped_bytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void install_parse_allocator() {
    static std::once_flag once;
    std::call_once(once,
                   [] { ts_set_allocator(parse_malloc, parse_calloc, parse_realloc, parse_free); });
}

} // namespace corvex::project
