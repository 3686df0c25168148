/*
 * Turns the host's cumulative processor counters into percentages. Each refresh reads the
 * counters, compares them with the previous sample and then stores the new sample as the next
 * baseline. That baseline is shared by all CpuStat objects, so refreshing one shortens the
 * interval the next one measures. Two mutexes are involved: the processor mutex is held for a
 * whole refresh, while the general SysInfoSource mutex is let go during the initial wait.
 * System::cpu_stat() offers the same service through one process-wide record.
 */
#include "Common/CpuStat.h"
#include "Common/Exception.h"
#include "Common/Serialization.h"
#include "Common/SysInfoCpuTimes.h"
#include "Common/SysInfoSource.h"
#include "Common/System.h"

#include <chrono>
#include <ostream>
#include <thread>

namespace Cindral {

namespace {

// The processor counters of the last sample, shared by every CpuStat.
SysInfoCpuTimes prev_cpu;
// Null until the first baseline has been read, then points to prev_cpu for the rest of the
// process. refresh() uses it to decide whether it has to wait.
SysInfoCpuTimes* prev_cpup = nullptr;

// The record behind System::cpu_stat(); separate from the shared baseline, which other CpuStat
// objects move forward too.
CpuStat process_cpu_stat;

} // namespace

// Only the first refresh of the process sleeps. Two refreshes of different objects at 0 s and 10 s
// leave the second with figures for those 10 seconds, even if its own object was never refreshed
// before.
CpuStat& CpuStat::refresh() {
  // Taken before the general mutex and kept through the sleep, so no other refresh can replace the
  // baseline while this one waits. Code that needs both mutexes must take them in this order, or
  // two threads could block each other.
  RecMutex::scoped_lock cpu_lock(SysInfoSource::cpu_mutex());
  RecMutex::scoped_lock lock(SysInfoSource::mutex());

  if (!prev_cpup) {
    CINDRAL_EXPECT(prev_cpu.read());
    // Set before the wait, as the baseline is already valid. If a later step throws, the next
    // refresh compares with this sample and does not sleep again.
    prev_cpup = &prev_cpu;
    // Lets other users of the general mutex go on during the half second of sleep. The processor
    // mutex is still held, so prev_cpu stays as it was read.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Taken again because the second read of the counters needs the same protection as the first.
    lock.lock();
  }

  SysInfoCpuTimes curr;
  CINDRAL_EXPECT(curr.read());
  SysInfoCpuTimes::Fractions p;
  // The figures are replaced together or not at all: when there is no usable interval, the
  // fractions are not used and the previous percentages remain.
  if (SysInfoCpuTimes::fractions(prev_cpu, curr, p)) {
    // Fractions become percentages here, so 0.25 is stored as 25.0; the fields below are scaled in
    // the same way.
    user = p.user * 100.0;
    sys = p.sys * 100.0;
    nice = p.nice * 100.0;
    idle = p.idle * 100.0;
    wait = p.wait * 100.0;
    irq = p.irq * 100.0;
    soft_irq = p.soft_irq * 100.0;
    stolen = p.stolen * 100.0;
    total = p.combined * 100.0;
  }
  // Also without an interval: counters that went down (a new baseline)
  // must not be compared with again.
  prev_cpu = curr;
  return *this;
}

// Compares the nine percentages only. The shared baseline belongs to no single record and plays no
// part.
bool CpuStat::operator==(const CpuStat& other) const {
  using Serialization::equal;
  return equal(user, other.user) && equal(sys, other.sys) && equal(nice, other.nice) &&
         equal(idle, other.idle) && equal(wait, other.wait) && equal(irq, other.irq) &&
         equal(soft_irq, other.soft_irq) && equal(stolen, other.stolen) &&
         equal(total, other.total);
}

// Writes the figures as two lines of text; the line break before irq is part of the output.
std::ostream& operator<<(std::ostream& out, const CpuStat& stat) {
  out << "{CpuStat: user=" << stat.user << " sys=" << stat.sys << " nice=" << stat.nice
      << " idle=" << stat.idle << " wait=" << stat.wait << "\n irq=" << stat.irq
      << " soft_irq=" << stat.soft_irq << " stolen=" << stat.stolen << " total=" << stat.total
      << "}";
  return out;
}

// Takes a new sample on every call, so the first one may block for the initial wait. The reference
// names the one shared record: a later call changes the figures seen through it, and a caller that
// wants to keep them must copy the record.
const CpuStat& System::cpu_stat() {
  return process_cpu_stat.refresh();
}

} // namespace Cindral
