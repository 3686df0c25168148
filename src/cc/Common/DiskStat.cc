/*
 * Measures disk throughput for groups of mounted file systems. A refresh adds up the counters of
 * the mounts that match a prefix, subtracts the sum kept from the previous sample and divides by
 * the time on the record's stopwatch. Unlike the processor statistics, the baseline belongs to
 * each record, so records do not disturb one another's intervals. The first successful sample only
 * sets the baseline, and rates can appear from the second one on. System::disk_stat() does this
 * for one process-wide record.
 */
#include "Common/DiskStat.h"
#include "Common/Exception.h"
#include "Common/Serialization.h"
#include "Common/SysInfoMounts.h"
#include "Common/SysInfoSource.h"
#include "Common/System.h"

#include <ostream>
#include <utility>

namespace Cindral {

namespace {

// Started as the process starts.
DiskStat process_disk_stat;

} // namespace

// Starts the stopwatch so that it is running from the beginning; the first successful sample
// restarts it, so time before that sample never enters a rate.
DiskStat::DiskStat() {
  m_stopwatch.start();
}

DiskStat::DiskStat(const DiskStat& other)
    : prefix(other.prefix), reads_rate(other.reads_rate), writes_rate(other.writes_rate),
      read_rate(other.read_rate), write_rate(other.write_rate), m_prev(other.m_prev) {
  m_stopwatch.start();
}

// Builds a temporary copy and hands it to the move assignment. The temporary is an rvalue, so the
// defaulted move overload is chosen and this function does not call itself.
DiskStat& DiskStat::operator=(const DiskStat& other) {
  return *this = DiskStat(other);
}

// Reads the clock before the lock is requested and passes that one time on, so stopping and
// restarting the stopwatch use the same instant.
DiskStat& DiskStat::refresh(const char* prefix) {
  return refresh(prefix, Stopwatch::now());
}

// The `prefix` argument hides the member of the same name: it selects the mounts for this call
// only, and the member is neither read nor changed. Successive calls on one record should use the
// same prefix, because the baseline is kept without noting which prefix it was taken for.
DiskStat& DiskStat::refresh(const char* prefix, const boost::xtime& now) {
  RecMutex::scoped_lock lock(SysInfoSource::mutex());
  // Points to a list owned elsewhere, so nothing is freed here. The lock stays held while the list
  // is walked.
  const std::vector<SysInfoMounts::Mount>* mounts = nullptr;
  CINDRAL_EXPECT(SysInfoMounts::list(mounts));

  SysInfoDisk sum;
  bool found = false;
  for (const SysInfoMounts::Mount& mount : *mounts) {
    if (!SysInfoMounts::matches(mount.dir, prefix))
      continue;
    SysInfoDisk disk;
    // A mount whose counters cannot be read is left out of the sum, and the others still count.
    if (!disk.read(mount.device, mount.dir))
      continue;
    sum.reads += disk.reads;
    sum.writes += disk.writes;
    sum.read_bytes += disk.read_bytes;
    sum.write_bytes += disk.write_bytes;
    found = true;
  }
  // Returns before the baseline and the stopwatch are touched. The interval simply goes on, and
  // the next successful sample covers the longer time.
  if (!found)
    return *this;

  // One sample gives totals but no rate. The sum is kept and the stopwatch starts over, so the
  // next interval runs exactly from this sample to the next.
  if (!m_prev) {
    m_prev = sum;
    m_stopwatch.restart_at(now);
    return *this;
  }

  // Stopped at the caller's time, not at the moment of this line, so the time spent reading the
  // disks does not lengthen the interval.
  m_stopwatch.stop_at(now);
  double x = m_stopwatch.elapsed();
  if (x == 0.0) {
    // No time to measure over: keep the baseline and go on measuring.
    m_stopwatch.start_at(now);
    return *this;
  }
  if (x > 0.0) {
    // For example, a sum of 100 reads at the last sample and 150 now, 10 seconds apart, gives 5
    // reads per second. The byte rates follow the same pattern.
    reads_rate = Stopwatch::rate(m_prev->reads, sum.reads, x);
    writes_rate = Stopwatch::rate(m_prev->writes, sum.writes, x);
    read_rate = Stopwatch::rate(m_prev->read_bytes, sum.read_bytes, x);
    write_rate = Stopwatch::rate(m_prev->write_bytes, sum.write_bytes, x);
  }
  // A clock stepped back gives no rates, only a new baseline.
  *m_prev = sum;
  // Uses the same `now` that closed the last interval, so consecutive intervals neither overlap
  // nor leave a gap.
  m_stopwatch.restart_at(now);
  return *this;
}

// std::swap works through the defaulted move operations. The copying ones would start new
// stopwatches instead of exchanging the running ones.
void DiskStat::swap(DiskStat& other) {
  std::swap(*this, other);
}

// Compares the prefix and the four rates. The previous sample and the stopwatch are left out, so
// equal records can still give different rates at their next refresh.
bool DiskStat::operator==(const DiskStat& other) const {
  using Serialization::equal;
  return prefix == other.prefix && equal(reads_rate, other.reads_rate) &&
         equal(writes_rate, other.writes_rate) && equal(read_rate, other.read_rate) &&
         equal(write_rate, other.write_rate);
}

// Writes the record as two lines of text, without the previous sample or the stopwatch.
std::ostream& operator<<(std::ostream& out, const DiskStat& stat) {
  out << "{DiskStat: prefix='" << stat.prefix << "' reads_rate=" << stat.reads_rate
      << " writes_rate=" << stat.writes_rate << "\n read_rate=" << stat.read_rate
      << " write_rate=" << stat.write_rate << "}";
  return out;
}

// Absolute mount directories all begin with "/", so this sums every mount whose counters can be
// read. The very first call returns zero rates, as it only sets the baseline. The reference names
// the shared record, which the next call updates in place.
const DiskStat& System::disk_stat() {
  return process_disk_stat.refresh("/");
}

} // namespace Cindral
