/*
 * Asks the allocator chosen at build time how much free memory it holds, and makes it return that
 * memory on request.
 */
#include "Common/HeapMemory.h"

#ifdef CINDRAL_HAVE_TCMALLOC
#include <gperftools/malloc_extension.h>
#else
#include <malloc.h>
#endif

namespace Cindral {

size_t HeapMemory::free_bytes() {
#ifdef CINDRAL_HAVE_TCMALLOC
  size_t value = 0;
  if (MallocExtension::instance()->GetNumericProperty("tcmalloc.pageheap_free_bytes", &value))
    return value;
  return 0;
#elif defined(__GLIBC__)
  return mallinfo2().fordblks;
#else
  // With no known allocator the answer is 0, which makes release_free() return before it tries
  // anything.
  return 0;
#endif
}

size_t HeapMemory::release_free(size_t threshold) {
  size_t free = free_bytes();
  if (free == 0 || free < threshold)
    return 0;
#ifdef CINDRAL_HAVE_TCMALLOC
  MallocExtension::instance()->ReleaseFreeMemory();
#elif defined(__GLIBC__)
  malloc_trim(0);
#endif
  // This is the amount measured before the release, not a count of what the system really got
  // back.
  return free;
}

} // namespace Cindral
