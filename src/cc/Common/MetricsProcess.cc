#include "Common/MetricsProcess.h"
#include "Common/CpuInfo.h"
#include "Common/StatsSystem.h"
#include "Common/System.h"
#include "Common/Time.h"
#include "Common/Version.h"

namespace Cindral {

MetricsProcess::MetricsProcess() {
  StatsSystem stats(StatsSystem::PROCINFO | StatsSystem::PROC);
  stats.refresh();
  m_last_timestamp = get_ts64();
  m_last_sys = stats.proc_stat.cpu_sys;
  m_last_user = stats.proc_stat.cpu_user;
}

int32_t MetricsProcess::cpu_percent(uint64_t used_ms, int32_t cores, int64_t interval_ms) {
  if (interval_ms <= 0)
    return 0;
  // A host reporting no processors is taken as one.
  uint64_t per_core = used_ms / (uint64_t)(cores > 0 ? cores : 1);
  return (int32_t)((int64_t)(per_core * 100) / interval_ms);
}

void MetricsProcess::collect(int64_t now, MetricsCollector* collector) {
  StatsSystem stats(StatsSystem::PROCINFO | StatsSystem::PROC);
  stats.refresh();
  const ProcStat& s = stats.proc_stat;

  int64_t ms = (now - m_last_timestamp) / 1000000;
  int32_t cores = System::cpu_info().total_cores;
  uint64_t sys = s.cpu_sys >= m_last_sys ? s.cpu_sys - m_last_sys : 0;
  uint64_t user = s.cpu_user >= m_last_user ? s.cpu_user - m_last_user : 0;

  collector->update("cpu.sys", cpu_percent(sys, cores, ms));
  collector->update("cpu.user", cpu_percent(user, cores, ms));
  collector->update("memory.virtual", (double)(float)s.vm_size / 1024);
  collector->update("memory.resident", (double)(float)s.vm_resident / 1024);
  collector->update("memory.heap", (double)(float)s.heap_size / 1e9);
  collector->update("memory.heapSlack", (double)(float)s.heap_slack / 1e9);
  collector->update("version", String(version_string()));

  m_last_timestamp = now;
  m_last_sys = s.cpu_sys;
  m_last_user = s.cpu_user;
}

} // namespace Cindral
