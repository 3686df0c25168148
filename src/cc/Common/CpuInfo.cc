/*
 * Describes the host's processor and keeps one such description for the whole process. The first
 * call of System::cpu_info() fills a static record through init(), which copies the fields out of
 * a temporary SysInfoCpu reader; later calls return the same record without reading the host
 * again. Both functions take the SysInfoSource mutex, which also guards the cached pointer.
 */
#include "Common/CpuInfo.h"
#include "Common/SysInfoCpu.h"
#include "Common/SysInfoSource.h"
#include "Common/System.h"

#include <ostream>

namespace Cindral {

namespace {

// Storage for the process-wide record. Its address is handed out by System::cpu_info(), so
// references stay valid until static destruction.
CpuInfo cached_cpu_info;
// Null until the record has been filled, so it doubles as the "already read" flag.
CpuInfo* cached_cpu_infop = nullptr;

} // namespace

// Takes the lock itself because it can also be called directly on any record. When called from
// System::cpu_info() the same thread already holds this mutex, so the mutex has to be recursive.
CpuInfo& CpuInfo::init() {
  RecMutex::scoped_lock lock(SysInfoSource::mutex());
  SysInfoCpu cpu;
  cpu.read();
  vendor = cpu.vendor;
  model = cpu.model;
  mhz = cpu.mhz;
  cache_size = (uint32_t)cpu.cache_size;
  total_sockets = cpu.total_sockets;
  total_cores = cpu.total_cores;
  cores_per_socket = cpu.cores_per_socket;
  return *this;
}

// Writes the record as two lines of text; the line break before total_sockets is part of the
// output.
std::ostream& operator<<(std::ostream& out, const CpuInfo& info) {
  out << "{CpuInfo: vendor='" << info.vendor << "' model='" << info.model << "' mhz=" << info.mhz
      << " cache_size=" << info.cache_size << "\n total_sockets=" << info.total_sockets
      << " total_cores=" << info.total_cores << " cores_per_socket=" << info.cores_per_socket
      << "}";
  return out;
}

// The check and the filling happen under one lock, so two threads making the first call cannot
// both fill the record. The pointer is assigned only after init() returns; if init() throws, it
// stays null and the next call tries again.
const CpuInfo& System::cpu_info() {
  RecMutex::scoped_lock lock(SysInfoSource::mutex());
  if (!cached_cpu_infop)
    cached_cpu_infop = &cached_cpu_info.init();
  return *cached_cpu_infop;
}

} // namespace Cindral
