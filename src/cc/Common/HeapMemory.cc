#include "Common/HeapMemory.h"

#ifdef CINDRAL_HAVE_TCMALLOC
#include <gperftools/malloc_extension.h>
#endif

namespace Cindral {

size_t HeapMemory::free_bytes() {
#ifdef CINDRAL_HAVE_TCMALLOC
  size_t value = 0;
  if (MallocExtension::instance()->GetNumericProperty("tcmalloc.pageheap_free_bytes", &value))
    return value;
#endif
  return 0;
}

size_t HeapMemory::release_free(size_t threshold) {
  size_t free = free_bytes();
  if (free == 0 || free < threshold)
    return 0;
#ifdef CINDRAL_HAVE_TCMALLOC
  MallocExtension::instance()->ReleaseFreeMemory();
#endif
  return free;
}

} // namespace Cindral
