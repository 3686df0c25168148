/*
 * Samples the process's processor time, memory and heap, and derives a processor percentage from
 * two successive samples. The baseline for that percentage is a file static shared by ProcStat
 * objects, so a sample through one shortens the interval seen by the next. refresh runs the three
 * partial samples under one hold of the recursive mutex, which the processor and memory parts take
 * again for callers that use them alone.
 */
#include "Common/ProcStat.h"
#include "Common/Exception.h"
#include "Common/Serialization.h"
#include "Common/SysInfoProcStat.h"
#include "Common/SysInfoSource.h"
#include "Common/System.h"

#include <ctime>
#include <ostream>

namespace Cindral {

namespace {

// The process's processor time at its last sample, shared by every
// ProcStat.
struct {
  bool present = false;
  int64_t time_ms = 0;
  uint64_t total_ms = 0;
  // Held as a fraction, 0.2 for 20 percent; refresh_cpu multiplies by 100 when it copies it out.
  double percent = 0.0;
} prev_proc_cpu;

ProcStat process_proc_stat;

int64_t now_millis() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Divides by 1024 * 1024, so 1572864 bytes become 1.5.
double mib(uint64_t bytes) {
  return (double)bytes / 1048576.0;
}

// Turns the marker for a figure the system does not give into 0, so that it never appears as a
// huge count.
uint64_t provided(uint64_t value) {
  return value == SysInfoProcStat::NOT_PROVIDED ? 0 : value;
}

} // namespace

ProcStat& ProcStat::refresh() {
  RecMutex::scoped_lock lock(SysInfoSource::mutex());
  CINDRAL_EXPECT(refresh_cpu());
  CINDRAL_EXPECT(refresh_memory());
  refresh_heap();
  return *this;
}

bool ProcStat::refresh_cpu() {
  RecMutex::scoped_lock lock(SysInfoSource::mutex());
  SysInfoProcStat p;
  if (!p.read_cpu())
    return false;
  int64_t now = now_millis();
  uint64_t total = p.cpu_user + p.cpu_sys;
  // Processor milliseconds over wall milliseconds: 200 ms used in 1000 ms gives 0.2, and several
  // busy threads can bring it above 1. The comparison of totals keeps the unsigned subtraction
  // from wrapping when the total went down.
  if (!prev_proc_cpu.present)
    prev_proc_cpu.percent = 0.0;
  else if (now > prev_proc_cpu.time_ms)
    prev_proc_cpu.percent =
        total >= prev_proc_cpu.total_ms
            ? (double)(total - prev_proc_cpu.total_ms) / (double)(now - prev_proc_cpu.time_ms)
            : 0.0;
  // Within the same millisecond the old baseline stays, so the time used since then counts in the
  // next interval. A clock that stepped back keeps the last percentage but starts a new baseline,
  // as waiting for the old time to return could freeze the figure.
  if (!prev_proc_cpu.present || now != prev_proc_cpu.time_ms) {
    prev_proc_cpu.present = true;
    prev_proc_cpu.time_ms = now;
    prev_proc_cpu.total_ms = total;
  }
  cpu_user = p.cpu_user;
  cpu_sys = p.cpu_sys;
  cpu_total = total;
  cpu_pct = prev_proc_cpu.percent * 100.0;
  minor_faults = provided(p.minor_faults);
  major_faults = provided(p.major_faults);
  // The sum needs both parts: with minor faults not provided and 3 major faults, major_faults is 3
  // but page_faults is 0.
  page_faults = p.minor_faults == SysInfoProcStat::NOT_PROVIDED ||
                        p.major_faults == SysInfoProcStat::NOT_PROVIDED
                    ? 0
                    : p.minor_faults + p.major_faults;
  return true;
}

bool ProcStat::refresh_memory() {
  RecMutex::scoped_lock lock(SysInfoSource::mutex());
  SysInfoProcStat p;
  if (!p.read_mem())
    return false;
  vm_size = mib(p.vm_size);
  vm_resident = mib(p.vm_resident);
  vm_share = mib(provided(p.vm_share));
  return true;
}

void ProcStat::refresh_heap() {
  heap_size = SysInfoProcStat::heap_property("generic.heap_size");
  heap_slack = SysInfoProcStat::heap_property("tcmalloc.slack_bytes");
}

bool ProcStat::operator==(const ProcStat& other) const {
  using Serialization::equal;
  return cpu_user == other.cpu_user && cpu_sys == other.cpu_sys && cpu_total == other.cpu_total &&
         equal(cpu_pct, other.cpu_pct) && equal(vm_size, other.vm_size) &&
         equal(vm_resident, other.vm_resident) && equal(vm_share, other.vm_share) &&
         minor_faults == other.minor_faults && major_faults == other.major_faults &&
         page_faults == other.page_faults && heap_size == other.heap_size &&
         heap_slack == other.heap_slack;
}

std::ostream& operator<<(std::ostream& out, const ProcStat& stat) {
  out << "{ProcStat: cpu_user=" << stat.cpu_user << " cpu_sys=" << stat.cpu_sys
      << " cpu_total=" << stat.cpu_total << " cpu_pct=" << stat.cpu_pct
      << "\n vm_size=" << stat.vm_size << " vm_resident=" << stat.vm_resident
      << " vm_share=" << stat.vm_share << "\n major_faults=" << stat.major_faults
      << " minor_faults=" << stat.minor_faults << " page_faults=" << stat.page_faults
      << " heap_size=" << stat.heap_size << " heap_slack=" << stat.heap_slack << "}";
  return out;
}

// Every call samples again into the same process-wide record, so the returned reference shows the
// newest sample, not the one it was obtained with.
const ProcStat& System::proc_stat() {
  return process_proc_stat.refresh();
}

} // namespace Cindral
