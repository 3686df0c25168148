/*
 * Adds up the space of the mounted file systems selected by a directory prefix. refresh() gathers
 * the usage of each matching mount and hands the list to add_up(), which replaces the figures;
 * System::fs_stat() does this for "/" on one object shared by the process.
 */
#include "Common/FsStat.h"
#include "Common/Exception.h"
#include "Common/Serialization.h"
#include "Common/SysInfoSource.h"
#include "Common/System.h"

#include <ostream>

namespace Cindral {

namespace {

FsStat process_fs_stat;

} // namespace

FsStat& FsStat::refresh(const char* dir_prefix) {
  // Held to the end of add_up(), so the mount list stays put while it is walked and the figures
  // are stored.
  RecMutex::scoped_lock lock(SysInfoSource::mutex());
  prefix = dir_prefix;
  const std::vector<SysInfoMounts::Mount>* mounts = nullptr;
  CINDRAL_EXPECT(SysInfoMounts::list(mounts));
  std::vector<SysInfoMounts::Usage> usages;
  for (const SysInfoMounts::Mount& mount : *mounts) {
    SysInfoMounts::Usage usage;
    // A matching mount whose usage cannot be read is left out of the sums rather than failing the
    // refresh.
    if (SysInfoMounts::matches(mount.dir, dir_prefix) && SysInfoMounts::usage(mount.dir, usage))
      usages.push_back(usage);
  }
  return add_up(usages);
}

FsStat& FsStat::add_up(const std::vector<SysInfoMounts::Usage>& usages) {
  if (usages.empty())
    return *this;
  uint64_t sums[6] = {};
  double weighted = 0.0;
  for (const SysInfoMounts::Usage& u : usages) {
    sums[0] += u.total;
    sums[1] += u.free;
    sums[2] += u.used;
    sums[3] += u.avail;
    sums[4] += u.files;
    sums[5] += u.free_files;
    weighted += (double)u.total * u.use_fraction;
  }
  total = sums[0];
  free = sums[1];
  used = sums[2];
  avail = sums[3];
  files = sums[4];
  free_files = sums[5];
  // Large file systems count for more: sizes 100 and 300 with shares 0.5 and 0.9 give 100 * (50 +
  // 270) / 400 = 80. The test for 0 avoids a division by zero.
  use_pct = total ? 100.0 * weighted / (double)total : 0.0;
  return *this;
}

bool FsStat::operator==(const FsStat& other) const {
  return prefix == other.prefix && Serialization::equal(use_pct, other.use_pct) &&
         total == other.total && free == other.free && used == other.used && avail == other.avail &&
         files == other.files && free_files == other.free_files;
}

std::ostream& operator<<(std::ostream& out, const FsStat& stat) {
  out << "{FsStat: prefix='" << stat.prefix << "' total=" << stat.total << " free=" << stat.free
      << " used=" << stat.used << "\n avail=" << stat.avail << " use_pct=" << stat.use_pct << "}";
  return out;
}

const FsStat& System::fs_stat() {
  return process_fs_stat.refresh("/");
}

} // namespace Cindral
