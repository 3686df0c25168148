#pragma once

#include <cstddef>

namespace Cindral {

/// The bounds of what the connections of this process may make it hold (see MemoryPool).
struct MemoryLimits {
  /// All connections together: their shares and the pool.
  size_t total;
  /// The most one connection holds, before its bound shrinks with the pool.
  size_t connection;
  /// What each connection may hold of its own, without drawing on the pool.
  size_t share;
  /// The room beyond the shares that all connections draw on.
  size_t pool;

  /// The bounds for a host with `memory` bytes and a limit of `descriptors` open files: an
  /// eighth of the memory, between 32 MiB and 256 MiB, in all; half of it for the connections'
  /// shares (there are at most as many connections as descriptors), each between 4 KiB and
  /// 64 KiB, the rest for the pool; a connection holds at most half the pool, and at most 64 MiB.
  static MemoryLimits for_host(size_t memory, size_t descriptors);

  /// The bounds for this host: its physical memory and this process's descriptor limit.
  static MemoryLimits of_this_host();
};

} // namespace Cindral
