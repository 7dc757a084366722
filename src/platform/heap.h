// Far heap: a bounded pool whose size is an option, so "free memory" is
// what is left of it and the memory checks behave as on the PC.
#pragma once
#include <cstddef>

void far_heap_set_size(size_t bytes);   // default 400 KB; tests choose small ones
void *far_alloc(size_t bytes);          // null when the pool cannot hold it
void far_free(void *p);                 // null is ignored
size_t far_free_bytes();
