/*
 * Describes the running process from two system reads and keeps one filled record, which
 * System::proc_info() creates under the mutex on first use and returns unchanged afterwards.
 */
#include "Common/ProcInfo.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/Logger.h"
#include "Common/SysInfoProc.h"
#include "Common/SysInfoSource.h"
#include "Common/System.h"

#include <ostream>

namespace Cindral {

namespace {

ProcInfo cached_proc_info;
ProcInfo* cached_proc_infop = nullptr;

} // namespace

ProcInfo& ProcInfo::init() {
  RecMutex::scoped_lock lock(SysInfoSource::mutex());
  SysInfoProc proc;
  // Both reads come before the first assignment, and the fields below are copied from the same
  // SysInfoProc, which the two calls fill between them.
  CINDRAL_EXPECT(proc.read_exe());
  CINDRAL_EXPECT(proc.read_args());
  pid = proc.pid;
  user = "unknown";
  exe = proc.exe;
  cwd = proc.cwd;
  root = proc.root;
  args = proc.args;
  return *this;
}

std::ostream& operator<<(std::ostream& out, const ProcInfo& info) {
  out << "{ProcInfo: pid=" << info.pid << " user=" << info.user << " exe='" << info.exe
      << "'\n cwd='" << info.cwd << "' root='" << info.root << "'\n args=[";
  for (const String& arg : info.args)
    out << "'" << arg << "', ";
  out << "]}";
  return out;
}

const ProcInfo& System::proc_info() {
  RecMutex::scoped_lock lock(SysInfoSource::mutex());
  // Later changes, such as a new working directory, do not show in the cached record; a separate
  // ProcInfo can call init for a new reading.
  if (!cached_proc_infop)
    cached_proc_infop = &cached_proc_info.init();
  return *cached_proc_infop;
}

} // namespace Cindral
