#pragma once

#include "Common/String.h"

#include <cstdint>

namespace Cindral {

/// The host's memory and swap figures, in bytes, from /proc/meminfo,
/// /proc/vmstat and /proc/mtrr.
struct SysInfoMem {
  uint64_t total{};
  uint64_t free{};
  uint64_t buffers{};
  uint64_t cached{};
  uint64_t swap_total{};
  uint64_t swap_free{};
  uint64_t swap_page_in{};  ///< pages swapped in since boot
  uint64_t swap_page_out{}; ///< pages swapped out since boot
  uint64_t ram{};           ///< installed memory in MiB (see ram_mib)

  /// Reads /proc/meminfo and /proc/mtrr: the memory and swap sizes and
  /// `ram`. False, with errno set or EINVAL, when /proc/meminfo cannot be
  /// read or lacks MemTotal.
  bool read_memory();

  /// Reads /proc/meminfo and /proc/vmstat: the swap sizes and counters.
  /// False when either cannot be read, or /proc/vmstat lacks the counters.
  bool read_swap();

  /// Fills the sizes from the text of /proc/meminfo ("MemTotal: 1024 kB").
  /// False without MemTotal.
  bool parse_meminfo(const String& text);

  /// Fills the swap counters from the text of /proc/vmstat (pswpin,
  /// pswpout). False when either is missing.
  bool parse_vmstat(const String& text);

  /// The installed memory in MiB: the sum of the write-back ranges of the
  /// text of /proc/mtrr, or when there are none, `total_bytes` in MiB
  /// rounded up to a multiple of 8.
  static uint64_t ram_mib(const String& mtrr, uint64_t total_bytes);
};

} // namespace Cindral
