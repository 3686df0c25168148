/*
 * Takes the three load averages from the start of /proc/loadavg and ignores the rest of the line.
 */
#include "Common/SysInfoLoadAvg.h"
#include "Common/SysInfoSource.h"

#include <cerrno>
#include <cstdio>

namespace Cindral {

bool SysInfoLoadAvg::read() {
  return SysInfoSource::read_parsed("/proc/loadavg",
                                    [this](const String& text) { return parse(text); });
}

bool SysInfoLoadAvg::parse(const String& text) {
  // Scanned into a local array so that a failed parse leaves loadavg unchanged.
  double v[3];
  if (sscanf(text.c_str(), "%lf %lf %lf", &v[0], &v[1], &v[2]) != 3)
    return false;
  for (int i = 0; i < 3; ++i)
    loadavg[i] = v[i];
  return true;
}

} // namespace Cindral
