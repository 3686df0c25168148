/*
 * Derives the memory bounds from physical memory and the descriptor limit, with fixed figures
 * where the system gives none.
 */
#include "AsyncComm/MemoryLimits.h"

#include <algorithm>

#include <sys/resource.h>
#include <unistd.h>

namespace Cindral {

MemoryLimits MemoryLimits::for_host(size_t memory, size_t descriptors) {
  constexpr size_t KiB = 1024, MiB = 1024 * KiB;
  descriptors = std::max<size_t>(descriptors, 64);
  size_t total = std::clamp(memory / 8, 32 * MiB, 256 * MiB);
  // With 2 GiB and 1024 descriptors, total is 256 MiB, share 128 KiB cut to 64 KiB, pool 192 MiB
  // and connection 64 MiB.
  size_t share = std::clamp(total / 2 / descriptors, 4 * KiB, 64 * KiB);
  // Leaves the pool half the total even when the 4 KiB floor makes the shares add up to more.
  size_t pool = total - std::min(share * descriptors, total / 2);
  return {total, std::min(64 * MiB, pool / 2), share, pool};
}

MemoryLimits MemoryLimits::of_this_host() {
  constexpr size_t MiB = 1024 * 1024;
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGE_SIZE);
  size_t memory = pages > 0 && page_size > 0 ? static_cast<size_t>(pages) * page_size : 2048 * MiB;
  struct rlimit limit {};
  size_t descriptors = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    descriptors = limit.rlim_cur;
  return for_host(memory, descriptors);
}

} // namespace Cindral
