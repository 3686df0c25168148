#pragma once

#include "Common/String.h"

#include <cstdint>
#include <vector>

namespace Cindral {

/// The calling process: its id, and from /proc/self its executable, working
/// directory, root directory and command line.
struct SysInfoProc {
  int64_t pid{};
  String exe;
  String cwd;
  String root;
  std::vector<String> args;

  /// Fills `pid`, `exe`, `cwd` and `root`. False, with errno set, when one
  /// of the three links cannot be read.
  bool read_exe();

  /// Fills `args` from /proc/self/cmdline, the command name first. False,
  /// with errno set, when the file cannot be read.
  bool read_args();
};

} // namespace Cindral
