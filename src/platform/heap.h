// Far heap: a bounded pool whose size is an option, so "free memory" is
// what is left of it and the memory checks behave as on the PC. Blocks come
// from malloc; the pool only counts the bytes handed out.
#pragma once
#include <cstddef>

constexpr size_t FAR_HEAP_DEFAULT = 512 * 1024;

void far_heap_set_size(size_t bytes);   // default 512 KB (--heap-kb); tests choose small ones
void *far_alloc(size_t bytes);          // null when the pool cannot hold it
void far_free(void *p);                 // null is ignored
size_t far_free_bytes();
size_t far_heap_size();
// Tests: an empty pool of the given size. Blocks still held from before are
// freed by far_free as usual but no longer count against the pool.
void far_heap_reset(size_t bytes);
