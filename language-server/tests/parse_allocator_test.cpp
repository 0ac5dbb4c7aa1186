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
    // Grows through small classes into large blocks and back down, then frees.
    const std::size_t sizes[] = {0, 1, 16, 17, 250, 300, 4000, 16384, 16385, 100000, 40000, 20, 5};
    void* block = parse_malloc(1);
    std::size_t valid = 0; // bytes that hold the pattern
    for (const std::size_t size : sizes) {
        block = parse_realloc(block, size);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u) << size;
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
    release_parse_blocks();
    EXPECT_EQ(kept_parse_bytes(), 0u);
}

// Blocks allocated on one thread are resized and freed on others, while those
// threads allocate and free their own; the sanitizers see any misuse.
TEST(ParseAllocator, BlocksMoveBetweenThreads) {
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
    for (std::size_t i = 0; i < COUNT; i += 2) {
        parse_free(blocks[i]);
    }
    EXPECT_GT(kept_parse_bytes(), 0u);
    release_parse_blocks();
    EXPECT_EQ(kept_parse_bytes(), 0u);
}

} // namespace
} // namespace corvex::project
