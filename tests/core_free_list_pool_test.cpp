// The read-ahead's pool: blocks of every size it serves are distinct, aligned as asked and whole
// (filling one leaves the others as they were); a block given back is taken again first.
#include "free_list_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

TEST(FreeListPool, BlocksAreDistinctAlignedWholeAndTakenAgain) {
    struct Case {
        std::size_t bytes;
        std::size_t alignment;
    };
    // Within a size class, at its edges, past the largest pooled size, and aligned more
    // strictly than a chunk is.
    const Case cases[] = {{1, 1},   {8, 8},   {16, 16},   {17, 8}, {100, 4},
                          {512, 8}, {513, 8}, {4096, 16}, {24, 64}};
    kplat::FreeListPool pool;
    struct Block {
        Case c;
        unsigned char* p;
        unsigned char fill;
    };
    std::vector<Block> blocks;
    // Enough of the small ones to need more than one chunk.
    for (int round = 0; round < 300; ++round)
        for (const Case& c : cases) {
            auto* p = static_cast<unsigned char*>(pool.allocate(c.bytes, c.alignment));
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % c.alignment, 0u)
                << c.bytes << " bytes aligned " << c.alignment;
            const auto fill = static_cast<unsigned char>(blocks.size());
            std::memset(p, fill, c.bytes);
            blocks.push_back({c, p, fill});
        }
    for (const Block& b : blocks)
        for (std::size_t i = 0; i < b.c.bytes; ++i)
            ASSERT_EQ(b.p[i], b.fill) << b.c.bytes << " bytes: overlapped at " << i;

    for (const Case& c : cases) {
        void* const first = pool.allocate(c.bytes, c.alignment);
        pool.deallocate(first, c.bytes, c.alignment);
        void* const again = pool.allocate(c.bytes, c.alignment);
        if (c.bytes <= kplat::FreeListPool::kMaxBlock &&
            c.alignment <= kplat::FreeListPool::kStep) {
            EXPECT_EQ(again, first) << c.bytes << " bytes"; // else the heap's to choose
        }
        pool.deallocate(again, c.bytes, c.alignment);
    }
    for (const Block& b : blocks)
        pool.deallocate(b.p, b.c.bytes, b.c.alignment);
}

} // namespace
