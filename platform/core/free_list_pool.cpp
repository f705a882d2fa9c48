/*
 * Hands out a small block from its size class's free list, or else cuts one from the newest chunk.
 * A new chunk is added when the rest is too short. Freeing works out the route again from size and
 * alignment, so both must match the allocation's.
 */
#include "free_list_pool.h"

#include <new>

namespace kplat {

namespace {

bool FromHeap(std::size_t bytes, std::size_t alignment) {
    return bytes > FreeListPool::kMaxBlock || alignment > FreeListPool::kStep;
}

// 17 bytes give (17 - 1) / 16 = 1, and 512 give 31, the last index of m_free.
std::size_t SizeClass(std::size_t bytes) {
    return bytes == 0 ? 0 : (bytes - 1) / FreeListPool::kStep;
}

} // namespace

void* FreeListPool::do_allocate(std::size_t bytes, std::size_t alignment) {
    if (FromHeap(bytes, alignment))
        return ::operator new(bytes, std::align_val_t(alignment));
    const std::size_t c = SizeClass(bytes);
    if (FreeBlock* block = m_free[c]) {
        m_free[c] = block->next;
        return block;
    }
    const std::size_t size = (c + 1) * kStep;
    // A rest too short for this block is dropped, not kept for smaller ones.
    if (m_left < size) {
        // Chunks come from new[], aligned for any type of up to kStep bytes' alignment.
        m_chunks.push_back(std::make_unique_for_overwrite<std::byte[]>(kChunk));
        m_next = m_chunks.back().get();
        m_left = kChunk;
    }
    void* const block = m_next;
    m_next += size;
    m_left -= size;
    return block;
}

void FreeListPool::do_deallocate(void* p, std::size_t bytes, std::size_t alignment) {
    if (FromHeap(bytes, alignment)) {
        ::operator delete(p, std::align_val_t(alignment));
        return;
    }
    const std::size_t c = SizeClass(bytes);
    m_free[c] = ::new (p) FreeBlock{m_free[c]};
}

} // namespace kplat
