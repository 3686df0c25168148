/*
 * Samples the host's memory and derives the used and free figures from the byte counts.
 * System::mem_stat() refreshes one shared object on every call, so a reference returned earlier
 * shows the newer sample too.
 */
#include "Common/MemStat.h"
#include "Common/Exception.h"
#include "Common/Serialization.h"
#include "Common/SysInfoMem.h"
#include "Common/SysInfoSource.h"
#include "Common/System.h"

#include <ostream>

namespace Cindral {

namespace {

MemStat process_mem_stat;

double mib(uint64_t bytes) {
  return (double)bytes / 1048576.0;
}

} // namespace

MemStat& MemStat::refresh() {
  RecMutex::scoped_lock lock(SysInfoSource::mutex());
  SysInfoMem m;
  CINDRAL_EXPECT(m.read_memory());
  uint64_t cache = m.buffers + m.cached;
  // These are unsigned subtractions, so here and for actual_used a negative result is replaced by
  // 0 instead of wrapping to a huge number.
  uint64_t used_bytes = m.total > m.free ? m.total - m.free : 0;
  // Already in MiB, so it does not pass through mib().
  ram = (double)m.ram;
  total = mib(m.total);
  used = mib(used_bytes);
  free = mib(m.free);
  // With 8192 MiB total, 2048 free and 1024 in buffers and cache, used is 6144, actual_used 5120
  // and actual_free 3072.
  actual_used = mib(used_bytes > cache ? used_bytes - cache : 0);
  actual_free = mib(m.free + cache);
  return *this;
}

bool MemStat::operator==(const MemStat& other) const {
  using Serialization::equal;
  return equal(ram, other.ram) && equal(total, other.total) && equal(used, other.used) &&
         equal(free, other.free) && equal(actual_used, other.actual_used) &&
         equal(actual_free, other.actual_free);
}

std::ostream& operator<<(std::ostream& out, const MemStat& stat) {
  out << "{MemStat: ram=" << stat.ram << " total=" << stat.total << " used=" << stat.used
      << " free=" << stat.free << "\n actual_used=" << stat.actual_used
      << " actual_free=" << stat.actual_free << "}";
  return out;
}

const MemStat& System::mem_stat() {
  return process_mem_stat.refresh();
}

} // namespace Cindral
