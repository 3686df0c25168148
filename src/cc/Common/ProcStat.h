#pragma once

#include <cstdint>
#include <iosfwd>

namespace Cindral {

/// The calling process's processor time, memory and heap.
class ProcStat {
public:
  /// Takes a new sample of every figure; a figure that cannot be read is a
  /// failed expectation.
  ProcStat& refresh();

  /// Samples the processor times, `cpu_pct` and the page faults. False, with
  /// errno set and the figures unchanged, when they cannot be read (no
  /// descriptor left, the file gone).
  bool refresh_cpu();

  /// Samples the memory sizes; false, with errno set and the figures
  /// unchanged, when they cannot be read.
  bool refresh_memory();

  /// Samples the heap figures, which the allocator gives without failing.
  void refresh_heap();

  bool operator==(const ProcStat& other) const;

  uint64_t cpu_user{};  ///< milliseconds in user mode since the process started
  uint64_t cpu_sys{};   ///< milliseconds in kernel mode
  uint64_t cpu_total{}; ///< cpu_user + cpu_sys
  /// Percent of one processor used since the previous sample of the process
  /// (0 on the first; unchanged when no time passed).
  double cpu_pct{};
  double vm_size{};     ///< MiB
  double vm_resident{}; ///< MiB
  double vm_share{};    ///< MiB, 0 when not known
  uint64_t minor_faults{};
  uint64_t major_faults{};
  uint64_t page_faults{};
  uint64_t heap_size{};  ///< bytes of heap the allocator holds
  uint64_t heap_slack{}; ///< bytes of it that are free
};

std::ostream& operator<<(std::ostream& out, const ProcStat& stat);

} // namespace Cindral
