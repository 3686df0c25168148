#pragma once

#include "Common/String.h"

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace Cindral {

/// The calling process: id, executable, directories and command line.
/// Read once per process through System::proc_info().
class ProcInfo {
public:
  /// Fills every field from the running process; returns this record.
  ProcInfo& init();

  bool operator==(const ProcInfo& other) const = default;

  int64_t pid{};
  String user; ///< always "unknown"
  String exe;
  String cwd;
  String root;
  std::vector<String> args;
};

std::ostream& operator<<(std::ostream& out, const ProcInfo& info);

} // namespace Cindral
