/*
 * Keeps one process-wide sample of the host's load averages. System::loadavg_stat() refreshes it
 * on every call and returns a reference, so a later call changes the values an earlier caller
 * still looks at.
 */
#include "Common/LoadAvgStat.h"
#include "Common/Exception.h"
#include "Common/Serialization.h"
#include "Common/SysInfoLoadAvg.h"
#include "Common/SysInfoSource.h"
#include "Common/System.h"

namespace Cindral {

namespace {

LoadAvgStat process_loadavg_stat;

} // namespace

LoadAvgStat& LoadAvgStat::refresh() {
  RecMutex::scoped_lock lock(SysInfoSource::mutex());
  // Read into a local first, so loadavg stays untouched until the read has been checked.
  SysInfoLoadAvg m;
  CINDRAL_EXPECT(m.read());
  for (int i = 0; i < 3; ++i)
    loadavg[i] = m.loadavg[i];
  return *this;
}

bool LoadAvgStat::operator==(const LoadAvgStat& other) const {
  for (int i = 0; i < 3; ++i)
    if (!Serialization::equal(loadavg[i], other.loadavg[i]))
      return false;
  return true;
}

const LoadAvgStat& System::loadavg_stat() {
  return process_loadavg_stat.refresh();
}

} // namespace Cindral
