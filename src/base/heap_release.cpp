#include "base/heap_release.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace ombrel::base {

size_t ReleaseFreeHeap() {
  const struct mallinfo2 before = mallinfo2();
  malloc_trim(0);
  return before.fordblks;
}

namespace {

// Advice for the whole pages of [data, data + bytes). A hint: where it fails (an older kernel,
// memory it cannot populate, no huge pages) the first writes fault the pages in as before.
void AdviseWholePages(void* data, size_t bytes, int advice) {
  static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t from = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
  if (to > from) static_cast<void>(::madvise(reinterpret_cast<void*>(from), to - from, advice));
}

}  // namespace

void PopulatePages(void* data, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  AdviseWholePages(data, bytes, MADV_POPULATE_WRITE);
#else
  static_cast<void>(data);
  static_cast<void>(bytes);
#endif
}

void AdviseHugePages(void* data, size_t bytes) {
  // The kernel backs only the huge pages that lie wholly inside; the edges keep small ones.
  AdviseWholePages(data, bytes, MADV_HUGEPAGE);
}

}  // namespace ombrel::base
