#pragma once

#include "Common/Stopwatch.h"
#include "Common/String.h"
#include "Common/SysInfoDisk.h"

#include <iosfwd>
#include <optional>

namespace Cindral {

/// The disk throughput of the file systems whose mount directory begins
/// with a prefix, per second over the interval since the record's previous
/// sample.
class DiskStat {
public:
  /// Starts the stopwatch.
  DiskStat();
  /// The copy has its own copy of the previous sample, and a stopwatch of
  /// its own started now.
  DiskStat(const DiskStat& other);
  DiskStat(DiskStat&& other) = default;
  DiskStat& operator=(const DiskStat& other);
  DiskStat& operator=(DiskStat&& other) = default;

  /// Takes a new sample of the file systems matching `prefix` (which is not
  /// stored). The first sample gives no rates. Nothing changes when no file
  /// system matches. Rates stay as they were when no time passed; a counter
  /// that went down gives the rate 0 and a new baseline.
  DiskStat& refresh(const char* prefix);

  /// refresh() with `now` as the current time.
  DiskStat& refresh(const char* prefix, const boost::xtime& now);

  /// Exchanges every field, previous samples and stopwatches included.
  void swap(DiskStat& other);

  bool operator==(const DiskStat& other) const;

  String prefix; ///< set by the owner of the record
  double reads_rate{};
  double writes_rate{};
  double read_rate{};
  double write_rate{};

private:
  std::optional<SysInfoDisk> m_prev; ///< none until the first sample
  Stopwatch m_stopwatch;
};

std::ostream& operator<<(std::ostream& out, const DiskStat& stat);

} // namespace Cindral
