// A memory resource for small blocks that one thread at a time takes and gives back in great
// numbers: the read-ahead's nodes, under its lock. Each size, rounded up to 16 bytes, up to
// 512, keeps a list of the blocks given back, and new ones are cut from chunks of 64 KiB; larger
// blocks, or more strictly aligned ones, come from the heap. A block given back is taken again
// first; memory goes back to the heap only with the pool. Not thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <memory_resource>
#include <vector>

namespace kplat {

class FreeListPool final : public std::pmr::memory_resource {
public:
    FreeListPool() = default;
    FreeListPool(const FreeListPool&) = delete;
    FreeListPool& operator=(const FreeListPool&) = delete;

    static constexpr std::size_t kStep = 16;
    static constexpr std::size_t kMaxBlock = 512;
    static constexpr std::size_t kChunk = 64 * 1024;

private:
    struct FreeBlock {
        FreeBlock* next;
    };

    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
        return this == &other;
    }

    std::array<FreeBlock*, kMaxBlock / kStep> m_free{};
    std::vector<std::unique_ptr<std::byte[]>> m_chunks;
    std::byte* m_next = nullptr; // the uncut rest of the newest chunk
    std::size_t m_left = 0;
};

} // namespace kplat
