#include "Common/SysInfoLoadAvg.h"
#include "Common/SysInfoSource.h"

#include <cerrno>
#include <cstdio>

namespace Cindral {

bool SysInfoLoadAvg::read() {
  String text;
  if (!SysInfoSource::read_file("/proc/loadavg", text))
    return false;
  if (!parse(text)) {
    errno = EINVAL;
    return false;
  }
  return true;
}

bool SysInfoLoadAvg::parse(const String& text) {
  double v[3];
  if (sscanf(text.c_str(), "%lf %lf %lf", &v[0], &v[1], &v[2]) != 3)
    return false;
  for (int i = 0; i < 3; ++i)
    loadavg[i] = v[i];
  return true;
}

} // namespace Cindral
