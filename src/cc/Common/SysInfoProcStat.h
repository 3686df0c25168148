#pragma once

#include "Common/String.h"

#include <cstdint>

namespace Cindral {

/// The calling process's processor times and memory, from /proc/self/stat
/// and /proc/self/statm, and the memory allocator's heap figures.
struct SysInfoProcStat {
  /// The value of a figure the source does not give.
  static constexpr uint64_t NOT_PROVIDED = ~0ull;

  uint64_t cpu_user{}; ///< milliseconds in user mode
  uint64_t cpu_sys{};  ///< milliseconds in kernel mode
  uint64_t vm_size{};  ///< bytes
  uint64_t vm_resident{};
  uint64_t vm_share{NOT_PROVIDED};
  uint64_t minor_faults{NOT_PROVIDED};
  uint64_t major_faults{NOT_PROVIDED};

  /// Reads the processor times and the fault counts. False, with errno set
  /// or EINVAL, when /proc/self/stat cannot be read or parsed.
  bool read_cpu();

  /// Reads the memory sizes. False, with errno set or EINVAL, when
  /// /proc/self/statm cannot be read or parsed.
  bool read_mem();

  /// Fills the times and faults from the text of /proc/self/stat.
  bool parse_stat(const String& text, long ticks_per_second);

  /// Fills the sizes from the text of /proc/self/statm.
  bool parse_statm(const String& text, long page_size);

  /// The allocator's figure `property` ("generic.heap_size"), 0 when the
  /// allocator does not give it or is not linked in.
  static uint64_t heap_property(const char* property);
};

} // namespace Cindral
