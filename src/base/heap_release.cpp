#include "base/heap_release.h"

#include <malloc.h>

namespace ombrel::base {

size_t ReleaseFreeHeap() {
  const struct mallinfo2 before = mallinfo2();
  malloc_trim(0);
  return before.fordblks;
}

}  // namespace ombrel::base
