/*
 * Fills the calling process's id, links and arguments from its own /proc entries, with two readers
 * that do not depend on each other.
 */
#include "Common/SysInfoProc.h"
#include "Common/SysInfoSource.h"

#include <unistd.h>

namespace Cindral {

bool SysInfoProc::read_exe() {
  pid = ::getpid();
  return SysInfoSource::read_link("/proc/self/exe", exe) &&
         SysInfoSource::read_link("/proc/self/cwd", cwd) &&
         SysInfoSource::read_link("/proc/self/root", root);
}

bool SysInfoProc::read_args() {
  args.clear();
  String cmdline;
  if (!SysInfoSource::read_file("/proc/self/cmdline", cmdline))
    return false;
  // Each argument ends with a zero byte.
  size_t start = 0;
  while (start < cmdline.size()) {
    size_t end = cmdline.find('\0', start);
    if (end == String::npos)
      end = cmdline.size();
    // Empty arguments are kept: "a", zero, zero, "b", zero gives "a", "" and "b".
    args.emplace_back(cmdline, start, end - start);
    start = end + 1;
  }
  return true;
}

} // namespace Cindral
