/*
 * Reads the total processor times and turns two samples of them into shares of the interval.
 * parse() converts ticks to milliseconds as it stores them, so samples can be compared without
 * knowing the tick rate. fractions() keeps no state: the caller holds both samples and passes the
 * older one first.
 */
#include "Common/SysInfoCpuTimes.h"
#include "Common/SysInfoSource.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <unistd.h>

namespace Cindral {

namespace {

uint64_t to_millis(unsigned long long ticks, long ticks_per_second) {
  // sysconf returns -1 on failure; the fallback also keeps the division below from dividing by
  // zero.
  if (ticks_per_second <= 0)
    ticks_per_second = 100;
  // Multiplying first keeps the part below a second: 250 ticks at 100 per second give 2500 ms, not
  // 2000.
  return (uint64_t)ticks * 1000 / (uint64_t)ticks_per_second;
}

uint64_t diff(uint64_t prev, uint64_t curr) {
  return curr > prev ? curr - prev : 0;
}

} // namespace

bool SysInfoCpuTimes::read() {
  return SysInfoSource::read_parsed(
      "/proc/stat", [this](const String& text) { return parse(text, sysconf(_SC_CLK_TCK)); });
}

bool SysInfoCpuTimes::parse(const String& text, long ticks_per_second) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == String::npos)
      end = text.size();
    // The blank after the name matters: it picks the line of totals and passes over cpu0, cpu1 and
    // so on.
    if (text.compare(pos, 4, "cpu ") == 0) {
      String line = text.substr(pos, end - pos);
      unsigned long long v[8] = {};
      // Older kernels list fewer columns; the missing ones stay 0.
      int n = sscanf(line.c_str(), "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1],
                     &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
      // The first four columns are required. Nothing has been stored yet, so a failed parse leaves
      // the earlier figures as they were.
      if (n < 4)
        return false;
      user = to_millis(v[0], ticks_per_second);
      nice = to_millis(v[1], ticks_per_second);
      sys = to_millis(v[2], ticks_per_second);
      idle = to_millis(v[3], ticks_per_second);
      wait = to_millis(v[4], ticks_per_second);
      irq = to_millis(v[5], ticks_per_second);
      soft_irq = to_millis(v[6], ticks_per_second);
      stolen = to_millis(v[7], ticks_per_second);
      return true;
    }
    pos = end + 1;
  }
  return false;
}

bool SysInfoCpuTimes::fractions(const SysInfoCpuTimes& prev, const SysInfoCpuTimes& curr,
                                Fractions& out) {
  uint64_t d_user = diff(prev.user, curr.user);
  uint64_t d_nice = diff(prev.nice, curr.nice);
  uint64_t d_sys = diff(prev.sys, curr.sys);
  uint64_t d_idle = diff(prev.idle, curr.idle);
  uint64_t d_wait = diff(prev.wait, curr.wait);
  uint64_t d_irq = diff(prev.irq, curr.irq);
  uint64_t d_soft_irq = diff(prev.soft_irq, curr.soft_irq);
  uint64_t d_stolen = diff(prev.stolen, curr.stolen);
  // The total is the sum of the clamped differences, so the eight shares add up to 1 apart from
  // rounding. With 300 ms of user and 700 ms of idle time, user is 0.3 and idle 0.7.
  uint64_t total = d_user + d_nice + d_sys + d_idle + d_wait + d_irq + d_soft_irq + d_stolen;
  // Two samples within the same tick end here, which also avoids a division by zero.
  if (total == 0)
    return false;
  double t = (double)total;
  out.user = d_user / t;
  out.sys = d_sys / t;
  out.nice = d_nice / t;
  out.idle = d_idle / t;
  out.wait = d_wait / t;
  out.irq = d_irq / t;
  out.soft_irq = d_soft_irq / t;
  out.stolen = d_stolen / t;
  // Interrupt and stolen time are left out, so combined and idle need not add up to 1.
  out.combined = (double)(d_user + d_sys + d_nice + d_wait) / t;
  return true;
}

} // namespace Cindral
