/*
 * Converts the process's own stat and statm figures from clock ticks to milliseconds and from
 * pages to bytes. The read methods look up the tick rate or page size and pass a parse method to
 * SysInfoSource::read_parsed(), which reports a refused text as EINVAL. The parse methods take
 * text and unit as arguments, so they can run on sample text.
 */
#include "Common/SysInfoProcStat.h"
#include "Common/SysInfoSource.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#ifdef CINDRAL_HAVE_TCMALLOC
#include <gperftools/malloc_extension.h>
#endif

namespace Cindral {

bool SysInfoProcStat::read_cpu() {
  return SysInfoSource::read_parsed("/proc/self/stat", [this](const String& text) {
    return parse_stat(text, sysconf(_SC_CLK_TCK));
  });
}

bool SysInfoProcStat::read_mem() {
  return SysInfoSource::read_parsed("/proc/self/statm", [this](const String& text) {
    return parse_statm(text, sysconf(_SC_PAGESIZE));
  });
}

bool SysInfoProcStat::parse_stat(const String& text, long ticks_per_second) {
  // "pid (comm) state ppid ...": the command may hold blanks and
  // parentheses, so the fields are counted from its last ')'.
  size_t paren = text.rfind(')');
  if (paren == String::npos)
    return false;
  unsigned long long minflt, majflt, utime, stime;
  // Fields 3 to 15: state ppid pgrp session tty tpgid flags minflt cminflt
  // majflt cmajflt utime stime.
  int n =
      sscanf(text.c_str() + paren + 1, " %*c %*d %*d %*d %*d %*d %*u %llu %*u %llu %*u %llu %llu",
             &minflt, &majflt, &utime, &stime);
  // The fields skipped with an asterisk are not counted by sscanf, so four is a full match.
  // Members are assigned after this test, and a refused text leaves them unchanged.
  if (n != 4)
    return false;
  if (ticks_per_second <= 0)
    ticks_per_second = 100;
  // Multiplying first keeps fractions of a second: 150 ticks at 100 per second give 1500, where
  // dividing first would give 1000.
  cpu_user = (uint64_t)utime * 1000 / (uint64_t)ticks_per_second;
  cpu_sys = (uint64_t)stime * 1000 / (uint64_t)ticks_per_second;
  minor_faults = minflt;
  major_faults = majflt;
  return true;
}

bool SysInfoProcStat::parse_statm(const String& text, long page_size) {
  unsigned long long size, resident, share;
  int n = sscanf(text.c_str(), "%llu %llu %llu", &size, &resident, &share);
  if (n < 2)
    return false;
  vm_size = (uint64_t)size * page_size;
  vm_resident = (uint64_t)resident * page_size;
  // Two numbers are enough for success; a missing third is marked rather than reported as 0 bytes.
  vm_share = n == 3 ? (uint64_t)share * page_size : NOT_PROVIDED;
  return true;
}

uint64_t SysInfoProcStat::heap_property(const char* property) {
#ifdef CINDRAL_HAVE_TCMALLOC
  size_t value = 0;
  if (MallocExtension::instance()->GetNumericProperty(property, &value))
    return value;
#else
  (void)property;
#endif
  return 0;
}

} // namespace Cindral
