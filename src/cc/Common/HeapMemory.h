#pragma once

#include <cstddef>

namespace Cindral {

/// The process's heap, as its allocator sees it.
class HeapMemory {
public:
  /// Bytes the allocator holds free in whole pages, still counted as the process's own.
  static size_t free_bytes();

  /// Gives free whole pages back to the system when they come to at least `threshold` bytes, so
  /// that memory held for a burst (large messages, many answers) does not stay with the process
  /// after it. Returns the bytes given back.
  static size_t release_free(size_t threshold);
};

} // namespace Cindral
