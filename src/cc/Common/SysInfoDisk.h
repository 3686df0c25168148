#pragma once

#include "Common/String.h"

#include <cstdint>

namespace Cindral {

/// The I/O counters of the block device a file system lives on, from
/// /proc/diskstats.
struct SysInfoDisk {
  uint64_t reads{};       ///< read operations completed
  uint64_t writes{};      ///< write operations completed
  uint64_t read_bytes{};  ///< bytes read
  uint64_t write_bytes{}; ///< bytes written

  /// Reads the counters of the device of the file system `device` mounted
  /// at `dir`: the /proc/diskstats row named like the device file ("sda1"
  /// for "/dev/sda1", after following a symbolic link such as
  /// "/dev/mapper/root"), else, on the live machine, the row of the mount
  /// directory's device numbers. False, with errno set, when the file
  /// system has no such row (file systems without a block device).
  bool read(const String& device, const String& dir);

  /// Fills the counters from the row of `diskstats` (its text) named
  /// `name`, or, with an empty name, the row with the device numbers
  /// `major`:`minor`. False when there is none.
  bool parse(const String& diskstats, const String& name, unsigned major = 0, unsigned minor = 0);
};

} // namespace Cindral
