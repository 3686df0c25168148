/*
 * Samples the host's swap space and turns the kernel's counts since boot into counts per interval.
 * Each record keeps its last raw sample in m_prev, so two records refreshed at different times
 * report different intervals. System::swap_stat refreshes one process-wide record, so each call
 * starts a new interval for all its callers.
 */
#include "Common/SwapStat.h"
#include "Common/Exception.h"
#include "Common/Serialization.h"
#include "Common/SysInfoSource.h"
#include "Common/System.h"

#include <ostream>
#include <utility>

namespace Cindral {

namespace {

SwapStat process_swap_stat;

double mib(uint64_t bytes) {
  return (double)bytes / 1048576.0;
}

// From 100 to 130 gives 30; from 100 to 5 gives 0 rather than a huge unsigned difference.
uint64_t since(uint64_t prev, uint64_t curr) {
  return curr >= prev ? curr - prev : 0;
}

} // namespace

SwapStat& SwapStat::refresh() {
  RecMutex::scoped_lock lock(SysInfoSource::mutex());
  SysInfoMem s;
  CINDRAL_EXPECT(s.read_swap());
  total = mib(s.swap_total);
  free = mib(s.swap_free);
  // The guard keeps the unsigned subtraction from wrapping if free is ever above total.
  used = mib(s.swap_total > s.swap_free ? s.swap_total - s.swap_free : 0);
  // The raw sample is stored after the differences are taken; storing it first would make them all
  // 0.
  if (m_prev) {
    page_in = since(m_prev->swap_page_in, s.swap_page_in);
    page_out = since(m_prev->swap_page_out, s.swap_page_out);
    *m_prev = s;
  } else {
    page_in = s.swap_page_in;
    page_out = s.swap_page_out;
    m_prev = s;
  }
  return *this;
}

void SwapStat::swap(SwapStat& other) {
  std::swap(*this, other);
}

bool SwapStat::operator==(const SwapStat& other) const {
  using Serialization::equal;
  return equal(total, other.total) && equal(used, other.used) && equal(free, other.free) &&
         page_in == other.page_in && page_out == other.page_out;
}

std::ostream& operator<<(std::ostream& out, const SwapStat& stat) {
  out << "{SwapStat: total=" << stat.total << " used=" << stat.used << " free=" << stat.free
      << " page_in=" << stat.page_in << " page_out=" << stat.page_out << "}";
  return out;
}

const SwapStat& System::swap_stat() {
  return process_swap_stat.refresh();
}

} // namespace Cindral
