/*
 * Reports this process's processor, memory and heap figures to a collector. The constructor stores
 * the first processor totals, and collect() reports the growth since the stored ones, moving them
 * on only after a successful sample. It changes this state without a lock, so calls must not
 * overlap.
 */
#include "Common/MetricsProcess.h"
#include "Common/CpuInfo.h"
#include "Common/Logger.h"
#include "Common/ProcInfo.h"
#include "Common/System.h"
#include "Common/Time.h"
#include "Common/Version.h"

#include <cerrno>
#include <cstring>

namespace Cindral {

MetricsProcess::MetricsProcess() : m_cores(System::cpu_info().total_cores) {
  System::proc_info();
  m_stat.refresh();
  // Starts the first interval, so the `now` given to collect() has to come from the same
  // nanosecond clock.
  m_last_timestamp = get_ts64();
  m_last_sys = m_stat.cpu_sys;
  m_last_user = m_stat.cpu_user;
}

int32_t MetricsProcess::cpu_percent(uint64_t used_ms, int32_t cores, int64_t interval_ms) {
  if (interval_ms <= 0)
    return 0;
  // A host reporting no processors is taken as one.
  uint64_t per_core = used_ms / (uint64_t)(cores > 0 ? cores : 1);
  // For 6000 ms used on 4 processors over 30000 ms, per_core is 1500 and the result 5. Both
  // divisions drop the fraction.
  return (int32_t)((int64_t)(per_core * 100) / interval_ms);
}

void MetricsProcess::collect(int64_t now, MetricsCollector* collector) {
  String left_out;
  int error = 0;
  auto leave_out = [&](const char* what) {
    // Saved at once, before later calls can change errno. If both samples fail, the warning names
    // both groups but gives the error of the second.
    error = errno;
    left_out += left_out.empty() ? what : String(", ") + what;
  };

  if (m_stat.refresh_cpu()) {
    int64_t ms = (now - m_last_timestamp) / 1000000;
    // A total below the stored one counts as no use, since the unsigned difference would wrap.
    uint64_t sys = m_stat.cpu_sys >= m_last_sys ? m_stat.cpu_sys - m_last_sys : 0;
    uint64_t user = m_stat.cpu_user >= m_last_user ? m_stat.cpu_user - m_last_user : 0;
    collector->update("cpu.sys", cpu_percent(sys, m_cores, ms));
    collector->update("cpu.user", cpu_percent(user, m_cores, ms));
    m_last_timestamp = now;
    m_last_sys = m_stat.cpu_sys;
    m_last_user = m_stat.cpu_user;
  } else {
    leave_out("cpu.sys, cpu.user");
  }

  if (m_stat.refresh_memory()) {
    // The casts bind before the division, so fractions survive: 1536 gives 1.5.
    collector->update("memory.virtual", (double)(float)m_stat.vm_size / 1024);
    collector->update("memory.resident", (double)(float)m_stat.vm_resident / 1024);
  } else {
    leave_out("memory.virtual, memory.resident");
  }

  m_stat.refresh_heap();
  collector->update("memory.heap", (double)(float)m_stat.heap_size / 1e9);
  collector->update("memory.heapSlack", (double)(float)m_stat.heap_slack / 1e9);
  collector->update("version", String(version_string()));

  if (!left_out.empty())
    CINDRAL_WARNF("Process figures %s not sampled this interval - %s", left_out.c_str(),
                  strerror(error));
}

} // namespace Cindral
