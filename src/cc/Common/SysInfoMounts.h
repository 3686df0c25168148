#pragma once

#include "Common/String.h"

#include <cstdint>
#include <vector>

namespace Cindral {

/// The host's mounted file systems, from /proc/self/mounts, and the space
/// of each, from statvfs(3).
struct SysInfoMounts {
  struct Mount {
    String device; ///< "/dev/sda1", or the file system's own name ("tmpfs")
    String dir;    ///< the mount directory
    String type;   ///< "ext4", "tmpfs", ...
  };

  /// The space of one file system. Sizes in KiB.
  struct Usage {
    uint64_t total{};
    uint64_t free{};
    uint64_t used{}; ///< total - free
    uint64_t avail{};
    uint64_t files{};
    uint64_t free_files{};
    double use_fraction{}; ///< see use_fraction()
  };

  /// The process's list of mounted file systems: read on the first call and
  /// kept, so that file systems mounted later are not seen. Callers hold
  /// SysInfoSource::mutex(). False, with errno set, when the list cannot be
  /// read (then it is read again on the next call).
  static bool list(const std::vector<Mount>*& mounts);

  /// Drops the kept list, so that the next list() reads it again (tests
  /// that swap the machine's files use it).
  static void clear_list();

  /// Parses the text of /proc/self/mounts, undoing the octal escapes of
  /// blanks, tabs, newlines and backslashes in names.
  static std::vector<Mount> parse(const String& text);

  /// True when the first (length of `prefix`) bytes of `dir` equal `prefix`.
  static bool matches(const String& dir, const char* prefix);

  /// The space of the file system mounted at `dir`. False, with errno set,
  /// when it cannot be queried.
  static bool usage(const String& dir, Usage& usage);

  /// The share of the space in use as df(1) reports it: used / (used +
  /// avail) rounded up to a whole percent, 0 when both are 0.
  static double use_fraction(uint64_t used, uint64_t avail);
};

} // namespace Cindral
