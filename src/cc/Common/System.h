#pragma once

#include "Common/Mutex.h"
#include "Common/String.h"
#include "Common/Version.h"

#include <boost/random/mersenne_twister.hpp>

#include <cstdint>
#include <ctime>

namespace Cindral {

class CpuInfo;
class CpuStat;
class DiskStat;
class FsStat;
class LoadAvgStat;
class MemStat;
class NetStat;
class ProcStat;
class SwapStat;
class NetInfo;
class OsInfo;
class ProcInfo;
class TermInfo;

/// Process-wide facts every program establishes first: the install
/// directory, the executable's name, the local time zone and the random
/// generator, and the host records.
class System {
public:
  /// Sets up the process; only the first call does anything. Ends the
  /// process with status 1 when the foundation library's version differs
  /// from the one this header belongs to. An empty `install_dir` makes the
  /// install directory the one the executable lives in (the one above it
  /// when that is named "bin").
  static void initialize(const String& install_dir = String()) {
    initialize_with_version(install_dir, CINDRAL_VERSION_MAJOR, CINDRAL_VERSION_MINOR,
                            CINDRAL_VERSION_MICRO, CINDRAL_VERSION_PATCH,
                            CINDRAL_VERSION_MISC_SUFFIX, CINDRAL_VERSION_STRING);
  }

  /// initialize() with the version compiled into the caller.
  static void initialize_with_version(const String& install_dir, int major, int minor, int micro,
                                      int patch, const String& misc_suffix,
                                      const char* version_text);

  /// The install directory, found from the executable's path when not yet
  /// known; sets `exe_name` to the file name of `argv0` then.
  static String locate_install_dir(const char* argv0);

  /// locate_install_dir() without taking the lock.
  static String _locate_install_dir(const char* argv0);

  /// The install directory of an executable: the directory above the
  /// executable's directory when that is named "bin", else its directory.
  static String install_dir_of(const String& exe_path);

  /// The host's processor count (never 0).
  static int get_processor_count();

  /// The number of drives: entries of /dev named sdX, sdXY, hdX or hdXY.
  static int get_drive_count();

  static int64_t get_pid();

  /// Clears `t` for filling a local time by hand, with the time zone found
  /// at start-up.
  static void initialize_tm(struct tm* t);

  static const CpuInfo& cpu_info();
  static const OsInfo& os_info();
  static const NetInfo& net_info();
  static const ProcInfo& proc_info();
  static const TermInfo& term_info();

  /// Host and process statistics: each refreshes one process-wide record
  /// and returns it. disk_stat() and fs_stat() measure every file system.
  static const CpuStat& cpu_stat();
  static const LoadAvgStat& loadavg_stat();
  static const MemStat& mem_stat();
  static const SwapStat& swap_stat();
  static const NetStat& net_stat();
  static const ProcStat& proc_stat();
  static const DiskStat& disk_stat();
  static const FsStat& fs_stat();

  static String install_dir;
  static String exe_name;
  static long tm_gmtoff;
  static String tm_zone;
  static boost::mt19937 ms_rng;

private:
  static void _init(const String& install_dir);

  static bool ms_initialized;
  static Mutex ms_mutex;
};

} // namespace Cindral
