#include "parse_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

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

// Blocks freed on the thread that allocated them while other threads free
// theirs into the same pages.
TEST(ParseAllocator, ConcurrentFreesIntoOnePage) {
    const std::size_t before = mapped_parse_bytes();
    constexpr std::size_t COUNT = 20000;
    std::vector<void*> blocks(COUNT);
    for (void*& block : blocks) {
        block = parse_malloc(40);
    }
    std::vector<std::thread> threads;
    for (std::size_t t = 1; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (std::size_t i = t; i < COUNT; i += 4) {
                parse_free(blocks[i]);
            }
        });
    }
    for (std::size_t i = 0; i < COUNT; i += 4) {
        parse_free(blocks[i]);
        parse_free(parse_malloc(40)); // reuses the blocks freed here meanwhile
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    release_parse_blocks();
    EXPECT_EQ(mapped_parse_bytes(), before);
}

TEST(ParseAllocatorDeathTest, AbortsWhenMemoryRunsOut) {
    EXPECT_DEATH(parse_malloc(SIZE_MAX / 2), "parser failed to allocate");
    EXPECT_DEATH(parse_calloc(SIZE_MAX / 2, 4), "parser failed to allocate");
    void* block = parse_malloc(100000);
    EXPECT_DEATH(parse_realloc(block, SIZE_MAX - 100), "parser failed to allocate");
    parse_free(block);
}

} // namespace
} // namespace corvex::project
