// Far heap: counted malloc. Each block carries a small header with its size
// and the pool generation it was taken from, so a test that resets the pool
// can still free blocks from before without upsetting the count.
#include "platform/heap.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace {

struct alignas(std::max_align_t) BlockHeader {
    size_t size;
    uint32_t generation;
    uint32_t magic;
};
constexpr uint32_t BLOCK_MAGIC = 0x46415248;   // "FARH"

std::mutex heap_lock;
size_t heap_limit = FAR_HEAP_DEFAULT;
size_t heap_used = 0;
uint32_t heap_generation = 1;

} // namespace

void far_heap_set_size(size_t bytes)
{
    std::lock_guard<std::mutex> g(heap_lock);
    heap_limit = bytes;
}

size_t far_heap_size()
{
    std::lock_guard<std::mutex> g(heap_lock);
    return heap_limit;
}

void far_heap_reset(size_t bytes)
{
    std::lock_guard<std::mutex> g(heap_lock);
    heap_limit = bytes;
    heap_used = 0;
    heap_generation++;
}

void *far_alloc(size_t bytes)
{
    std::lock_guard<std::mutex> g(heap_lock);
    if (heap_used > heap_limit || bytes > heap_limit - heap_used)
        return nullptr;
    void *raw = std::malloc(sizeof(BlockHeader) + bytes);
    if (!raw)
        return nullptr;
    auto *h = static_cast<BlockHeader *>(raw);
    h->size = bytes;
    h->generation = heap_generation;
    h->magic = BLOCK_MAGIC;
    heap_used += bytes;
    return h + 1;
}

void far_free(void *p)
{
    if (!p)
        return;
    auto *h = static_cast<BlockHeader *>(p) - 1;
    std::lock_guard<std::mutex> g(heap_lock);
    if (h->magic != BLOCK_MAGIC)
        std::abort();   // not a far block, or freed twice: memory is already corrupt
    h->magic = 0;
    if (h->generation == heap_generation)
        heap_used -= h->size;
    std::free(h);
}

size_t far_free_bytes()
{
    std::lock_guard<std::mutex> g(heap_lock);
    return heap_used >= heap_limit ? 0 : heap_limit - heap_used;
}
