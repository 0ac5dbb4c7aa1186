#include "parse_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>

namespace corvex::project {
namespace {

// Fills a block with a pattern that depends on its index, and checks it.
void fill(void* block, std::size_t size, std::size_t seed) {
    auto* bytes = static_cast<unsigned char*>(block);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<unsigned char>(seed * 31 + i);
    }
}
bool holds(const void* block, std::size_t size, std::size_t seed) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] != static_cast<unsigned char>(seed * 31 + i)) {
            return false;
        }
    }
    return true;
}

TEST(ParseAllocator, ReallocKeepsContentsAcrossClassesAndLargeBlocks) {
    // Grows through small classes into large blocks, whose pages grow in
    // place or move, and back down, then frees.
    const std::size_t sizes[] = {0,       1,       8,        24,      250,   300, 4000,
                                 16384,   16385,   100000,   40000,   20,    5,   16400,
                                 1 << 20, 3 << 20, 40 << 20, 2 << 20, 17000, 72};
    void* block = parse_malloc(1);
    std::size_t valid = 0; // bytes that hold the pattern
    for (const std::size_t size : sizes) {
        block = parse_realloc(block, size);
        ASSERT_NE(block, nullptr);
        const std::size_t alignment = size % 16 == 0 ? 16 : 8;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u) << size;
        EXPECT_TRUE(holds(block, std::min(valid, size), 7)) << size;
        fill(block, size, 7);
        valid = size;
    }
    parse_free(block);
    parse_free(nullptr);
    void* fresh = parse_realloc(nullptr, 8);
    EXPECT_NE(fresh, nullptr);
    parse_free(fresh);
    release_parse_blocks();
}

// A block keeps its contents and the alignment its new size needs, whether
// it shrinks or grows within its class or into another. Two blocks of each
// size, side by side, so that a class of an odd multiple of 8 gives one
// block that is 16-aligned and one that is not.
TEST(ParseAllocator, ReallocAlignsForTheNewSize) {
    struct Case {
        std::size_t from;
        std::size_t to;
    };
    const Case cases[] = {{40, 32},  {40, 16},     {24, 16},    {56, 48},   {72, 64}, {200, 160},
                          {40, 33},  {24, 8},      {32, 40},    {16, 24},   {48, 64}, {8, 16},
                          {100, 96}, {300, 20000}, {20000, 32}, {20000, 40}};
    for (const Case& c : cases) {
        void* blocks[] = {parse_malloc(c.from), parse_malloc(c.from)};
        for (void*& block : blocks) {
            fill(block, c.from, c.from);
            block = parse_realloc(block, c.to);
            const std::size_t alignment = c.to % 16 == 0 ? 16 : 8;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u)
                << c.from << " -> " << c.to;
            EXPECT_TRUE(holds(block, std::min(c.from, c.to), c.from)) << c.from << " -> " << c.to;
        }
        parse_free(blocks[0]);
        parse_free(blocks[1]);
    }
    release_parse_blocks();
}

TEST(ParseAllocator, CallocZeroesReusedBlocks) {
    for (const std::size_t size : {std::size_t{24}, std::size_t{1000}, std::size_t{50000}}) {
        void* dirty = parse_malloc(size);
        fill(dirty, size, 3);
        parse_free(dirty); // kept, and handed out again below
        auto* zeroed = static_cast<unsigned char*>(parse_calloc(size / 4, 4));
        for (std::size_t i = 0; i < size; ++i) {
            ASSERT_EQ(zeroed[i], 0) << size << " at " << i;
        }
        parse_free(zeroed);
    }
    EXPECT_GT(kept_parse_bytes(), 0u);
    release_parse_blocks();
    EXPECT_EQ(kept_parse_bytes(), 0u);
}

// Blocks carry no header: a tree's nodes (sizes in steps of 8) take little
// more than their bytes, and all of it goes back once they are freed.
TEST(ParseAllocator, NodesTakeLittleMoreThanTheirBytes) {
    const std::size_t before = mapped_parse_bytes();
    std::vector<void*> blocks;
    std::size_t requested = 0;
    for (std::size_t i = 0; i < 1000000; ++i) {
        const std::size_t size = 80 + i % 8 * 8;
        blocks.push_back(parse_malloc(size));
        requested += size;
    }
    const std::size_t mapped = mapped_parse_bytes() - before;
    // At most a segment (4 MiB) a thread is mapped but not yet used.
    EXPECT_LE(static_cast<double>(mapped), 1.02 * static_cast<double>(requested) + (4 << 20));
    for (void* block : blocks) {
        parse_free(block);
    }
    release_parse_blocks();
    EXPECT_EQ(mapped_parse_bytes(), before);
}

// Blocks allocated on one thread are resized and freed on others, after that
// thread ended, while those threads allocate and free their own; the memory
// all goes back once the last blocks are freed and the thread that freed them
// releases. The sanitizers see any misuse.
TEST(ParseAllocator, BlocksMoveBetweenThreads) {
    const std::size_t before = mapped_parse_bytes();
    constexpr std::size_t COUNT = 2000;
    std::vector<void*> blocks(COUNT);
    std::thread([&] {
        for (std::size_t i = 0; i < COUNT; ++i) {
            blocks[i] = parse_malloc(i % 700);
            fill(blocks[i], i % 700, i);
        }
    }).join();
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = t; i < COUNT; i += 4) {
                EXPECT_TRUE(holds(blocks[i], i % 700, i)) << i;
                blocks[i] = parse_realloc(blocks[i], i % 700 + i % 3 * 9000);
                EXPECT_TRUE(holds(blocks[i], i % 700, i)) << i;
                void* own = parse_malloc(i % 300);
                parse_free(own);
                if (i % 2) {
                    parse_free(blocks[i]);
                }
            }
            EXPECT_GT(kept_parse_bytes(), 0u);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_GT(mapped_parse_bytes(), before);
    for (std::size_t i = 0; i < COUNT; i += 2) {
        parse_free(blocks[i]);
    }
    release_parse_blocks();
    EXPECT_EQ(kept_parse_bytes(), 0u);
    EXPECT_EQ(mapped_parse_bytes(), before);
}

// A thread that never allocated takes over the segment of one that ended
// holding a block; the segment goes back once the block is freed, even though
// that thread ended meanwhile.
TEST(ParseAllocator, SegmentsTakenOverByAThreadWithoutItsOwnGoBack) {
    const std::size_t before = mapped_parse_bytes();
    void* block = nullptr;
    std::thread([&] { block = parse_malloc(40); }).join();
    std::thread([] { release_parse_blocks(); }).join();
    EXPECT_GT(mapped_parse_bytes(), before);
    parse_free(block);
    release_parse_blocks();
    EXPECT_EQ(mapped_parse_bytes(), before);
}

// Blocks freed on the thread that allocated them while other threads free
// theirs into the same pages, and the owner collects those meanwhile, both
// when it allocates from pages that are full and when it releases. A block
// lost between a collection and another thread's free keeps its page, and so
// its segment, mapped; rounds repeat until such a race is all but certain.
TEST(ParseAllocator, ConcurrentFreesIntoOnePage) {
    const std::size_t before = mapped_parse_bytes();
    constexpr std::size_t ROUNDS = 100;
    constexpr std::size_t COUNT = 8000;
    std::vector<void*> blocks(COUNT);
    std::vector<void*> held;
    for (std::size_t round = 0; round < ROUNDS; ++round) {
        for (void*& block : blocks) {
            block = parse_malloc(40);
        }
        std::atomic<std::size_t> started{0};
        std::vector<std::thread> threads;
        for (std::size_t t = 1; t < 4; ++t) {
            threads.emplace_back([&, t] {
                ++started;
                while (started.load() < 4) {
                    std::this_thread::yield();
                }
                for (std::size_t i = t; i < COUNT; i += 4) {
                    parse_free(blocks[i]);
                }
            });
        }
        ++started;
        while (started.load() < 4) {
            std::this_thread::yield();
        }
        for (std::size_t i = 0; i < COUNT; i += 4) {
            parse_free(blocks[i]);
            held.push_back(parse_malloc(40)); // from full pages: collects others' frees
            if (i % 256 == 0) {
                release_parse_blocks();
            }
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        for (void* block : held) {
            parse_free(block);
        }
        held.clear();
        release_parse_blocks();
    }
    EXPECT_EQ(mapped_parse_bytes(), before);
}

// Whether the mapping that holds an address is advised for huge pages, from
// its VmFlags in /proc/self/smaps.
bool advised_huge(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto target = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream fields(line);
        if (fields >> std::hex >> start >> dash >> end && dash == '-') { // a mapping's first line
            inside = start <= target && target < end;
            continue;
        }
        if (inside && line.starts_with("VmFlags:")) {
            return (line + " ").find(" hg ") != std::string::npos;
        }
    }
    return false;
}

// A thread's first two segments stay in small pages; from the third on, a
// segment is advised for huge pages. Blocks of the largest class fill a
// segment in about 250 blocks.
TEST(ParseAllocator, HugePagesFromTheThirdSegmentOn) {
    void* probe =
        ::mmap(nullptr, 4 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    const bool can_advise = ::madvise(probe, 4 << 20, MADV_HUGEPAGE) == 0 && advised_huge(probe);
    ::munmap(probe, 4 << 20);
    if (!can_advise) {
        GTEST_SKIP() << "this system takes no huge-page advice";
    }
    std::thread([] {
        constexpr std::uintptr_t SEGMENT = std::uintptr_t{4} << 20;
        std::vector<void*> blocks;
        std::vector<std::uintptr_t> segments;
        while (segments.size() < 4) {
            blocks.push_back(parse_malloc(16384));
            const auto segment = reinterpret_cast<std::uintptr_t>(blocks.back()) & ~(SEGMENT - 1);
            if (std::find(segments.begin(), segments.end(), segment) == segments.end()) {
                segments.push_back(segment);
            }
        }
        for (std::size_t i = 0; i < segments.size(); ++i) {
            EXPECT_EQ(advised_huge(reinterpret_cast<void*>(segments[i])), i >= 2) << i;
        }
        for (void* block : blocks) {
            parse_free(block);
        }
    }).join();
}

TEST(ParseAllocatorDeathTest, AbortsWhenMemoryRunsOut) {
    EXPECT_DEATH(parse_malloc(SIZE_MAX / 2), "parser failed to allocate");
    EXPECT_DEATH(parse_calloc(SIZE_MAX / 2, 4), "parser failed to allocate");
    void* block = parse_malloc(100000);
    EXPECT_DEATH(parse_realloc(block, SIZE_MAX - 100), "parser failed to allocate");
    parse_free(block);
}

#ifdef CORVEX_ASAN
// Bytes past a block's requested size, free blocks and space never handed out
// are poisoned: a one-byte overrun and a read after free are reported, on
// small blocks (a tail within the last granule, the class's full size, a
// block resized in place) and large ones (the slack up to the mapping's end;
// a freed large block is unmapped, so only small ones are read after free).
TEST(ParseAllocatorDeathTest, OverrunsAndReadsAfterFreeAreReported) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{37}, std::size_t{40},
                                   std::size_t{16384}, std::size_t{20000}}) {
        EXPECT_DEATH(
            {
                auto* block = static_cast<volatile char*>(parse_malloc(size));
                block[size] = 1;
            },
            "use-after-poison")
            << size;
        if (size < 16384) {
            EXPECT_DEATH(
                {
                    void* block = parse_malloc(size + 1);
                    parse_free(block);
                    static_cast<void>(static_cast<volatile char*>(block)[size]);
                },
                "use-after-poison")
                << size;
        }
    }
    EXPECT_DEATH(
        {
            auto* block = static_cast<volatile char*>(parse_realloc(parse_malloc(100), 50));
            block[50] = 1;
        },
        "use-after-poison");
    EXPECT_DEATH(
        {
            void* block = parse_malloc(24);
            void* moved = parse_realloc(block, 3000);
            static_cast<void>(static_cast<volatile char*>(block)[0]);
            parse_free(moved);
        },
        "use-after-poison");
}

// Memory given back to the system is left unpoisoned, so that whatever the
// system maps there later is addressable.
TEST(ParseAllocator, MemoryGivenBackIsAddressable) {
    const std::size_t before = mapped_parse_bytes();
    constexpr std::uintptr_t SEGMENT = std::uintptr_t{4} << 20;
    void* small = parse_malloc(40);
    void* large = parse_malloc(100000);
    const std::uintptr_t places[] = {reinterpret_cast<std::uintptr_t>(small) & ~(SEGMENT - 1),
                                     reinterpret_cast<std::uintptr_t>(large) & ~(SEGMENT - 1)};
    parse_free(small);
    parse_free(large);
    release_parse_blocks();
    ASSERT_EQ(mapped_parse_bytes(), before);
    for (const std::uintptr_t place : places) {
        void* mapped = ::mmap(reinterpret_cast<void*>(place), 1 << 20, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (mapped == MAP_FAILED) {
            continue; // taken meanwhile
        }
        fill(mapped, 1 << 20, 1);
        ::munmap(mapped, 1 << 20);
    }
}
#endif

} // namespace
} // namespace corvex::project
