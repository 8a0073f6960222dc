// Handing the allocator's free pages back to the system before a large table is read in.
// glibc keeps what is freed inside its arenas (it gives back only the top of a heap, past a
// threshold it raises itself), and a table of a hundred thousand entries freed by one load is
// mostly left there, in pieces the next load's blocks do not fit: that load then grows the
// process by its whole size again. Returning the free pages at the few points where a large
// table has just gone keeps the resident figure near what is in use, without the cost of
// a low trim threshold, which maps and faults every large block afresh.
#pragma once

#include <cstddef>

namespace ombrel::base {

// Gives the free pages of every arena back to the system (malloc_trim); returns the bytes the
// allocator held free before. Costs a walk over the free lists and a page fault later for each
// page given back that is used again.
size_t ReleaseFreeHeap();

// Faults in the whole pages of [data, data + bytes) for writing, in one call, ahead of their
// first use (MADV_POPULATE_WRITE); does nothing where the kernel lacks it. A large block freshly
// mapped costs a fault for each page at its first write, which one thread otherwise takes one
// page at a time; several threads can each populate a part of the block side by side.
void PopulatePages(void* data, size_t bytes);

// Gives the whole pages of [data, data + bytes) back to the system (MADV_DONTNEED): they read
// as zeros afterwards. For a large block of private memory its owner needs no more of, while
// the block itself is still held (a text decoded part by part, its parts done with).
void DiscardPages(char* data, size_t bytes);

}  // namespace ombrel::base
