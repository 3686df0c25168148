#pragma once

#include "Common/String.h"

#include "Common/Mutex.h"

#include <cerrno>
#include <vector>

namespace Cindral {

/// Where the host-information layer reads the machine from, and its locks.
///
/// Every SysInfo* reader takes its /proc, /sys, /dev and /etc files through
/// path() or the read helpers below, always naming them by their absolute
/// path on a live system ("/proc/stat", "/sys/devices/system/cpu/present").
/// In a running program those paths are read as they are. A test may point
/// the layer at a directory of canned files with set_root(): "/proc/stat"
/// is then read from "<root>/proc/stat", so the figures read are exact.
/// The root is only ever set by code, never taken from the environment.
///
/// Figures that do not come from files (uname, sysconf, getpid, the host
/// name) are read from the live machine whatever the root is.
///
/// The layer's three locks, all recursive, are taken in this order:
/// cpu_mutex() or net_mutex() first, then mutex().
///  - mutex(): the system-information lock. It is held around every fill
///    of a cached host record and every statistics refresh, so the layer is
///    never entered by two threads at once.
///  - cpu_mutex(): serialises processor-usage sampling.
///  - net_mutex(): serialises network-rate sampling.
class SysInfoSource {
public:
  /// Reads the machine's files from below `dir` from now on; an empty text
  /// or "/" reads the live machine again. Returns the previous root.
  static String set_root(const String& dir);

  /// The current root: empty for the live machine.
  static String root();

  /// The file to open for the absolute path `abs` ("/proc/self/exe").
  static String path(const String& abs);

  /// Reads the whole file (files under /proc report a size of 0, so the
  /// file is read to its end). False, with `contents` cleared and errno
  /// set, when it cannot be read.
  static bool read_file(const String& abs, String& contents);

  /// Reads the file and hands its text to `parse`, which fills the caller's figures from it.
  /// False, with errno set (EINVAL when `parse` refuses the text), when the file cannot be read
  /// or parsed.
  template <typename Parse>
  static bool read_parsed(const String& abs, Parse parse) {
    String text;
    if (!read_file(abs, text))
      return false;
    if (!parse(text)) {
      errno = EINVAL;
      return false;
    }
    return true;
  }

  /// Reads the file and splits it into lines (without their '\n').
  static bool read_lines(const String& abs, std::vector<String>& lines);

  /// Reads the file's first line, without its '\n'.
  static bool read_line(const String& abs, String& line);

  /// Reads the target of the symbolic link (as /proc/self/exe).
  static bool read_link(const String& abs, String& target);

  static RecMutex& mutex();
  static RecMutex& cpu_mutex();
  static RecMutex& net_mutex();
};

/// The name and version of the host-information layer.
const char* system_info_lib_version();

} // namespace Cindral
