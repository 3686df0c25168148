/*
 * Does millisecond arithmetic on second-and-nanosecond times and prints them. Adding and
 * subtracting work on 64-bit nanoseconds and check the seconds before storing anything, so a
 * refused call leaves its time as it was. The printing functions without a time argument read the
 * clock once and hand the result to their counterparts.
 */
#include "Common/Time.h"

#include <ctime>
#include <iomanip>
#include <ostream>

namespace Cindral {

namespace {

constexpr uint64_t NANOS_PER_SECOND = 1000000000ULL;
constexpr uint64_t NANOS_PER_MILLI = 1000000ULL;

boost::xtime now_utc() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  boost::xtime t;
  t.sec = ts.tv_sec;
  t.nsec = ts.tv_nsec;
  return t;
}

} // namespace

bool xtime_add_millis(boost::xtime& t, uint32_t ms) {
  uint64_t nanos = (uint64_t)ms * NANOS_PER_MILLI + (uint64_t)t.nsec;
  if (nanos <= NANOS_PER_SECOND) {
    t.nsec = (boost::xtime::xtime_nsec_t)nanos;
    return true;
  }
  // Kept in 32 bits so that a wrap shows as a sum below the old seconds: 4294967295 + 1 gives 0.
  uint32_t seconds = (uint32_t)t.sec + (uint32_t)(nanos / NANOS_PER_SECOND);
  if (seconds < (uint32_t)t.sec)
    return false;
  t.sec = seconds;
  t.nsec = (boost::xtime::xtime_nsec_t)(nanos % NANOS_PER_SECOND);
  return true;
}

bool xtime_sub_millis(boost::xtime& t, uint32_t ms) {
  int64_t nanos = (int64_t)ms * (int64_t)NANOS_PER_MILLI;
  int64_t seconds = t.sec - nanos / (int64_t)NANOS_PER_SECOND;
  int64_t rest = nanos % (int64_t)NANOS_PER_SECOND;
  int64_t nsec = t.nsec;
  // Borrows one second when the nanoseconds are too few: 5 s 200,000,000 ns less 1300 ms has
  // seconds 4 and rest 300,000,000, and ends as 3 s 900,000,000 ns.
  if (nsec < rest) {
    --seconds;
    nsec += NANOS_PER_SECOND;
  }
  if (seconds < 0)
    return false;
  t.sec = seconds;
  t.nsec = (boost::xtime::xtime_nsec_t)(nsec - rest);
  return true;
}

int64_t xtime_diff_millis(boost::xtime& a, boost::xtime& b) {
  if (b.sec < a.sec)
    return 0;
  if (b.sec == a.sec) {
    int64_t nanos = (int64_t)b.nsec - (int64_t)a.nsec;
    return nanos < 0 ? 0 : nanos / (int64_t)NANOS_PER_MILLI;
  }
  // Each side is cut to whole milliseconds before the subtraction: from 1 s 999,999,999 ns to 2 s
  // 0 ns is 1000 + 0 - 999 = 1.
  return ((int64_t)b.sec - (int64_t)a.sec) * 1000 + (int64_t)b.nsec / (int64_t)NANOS_PER_MILLI -
         (int64_t)a.nsec / (int64_t)NANOS_PER_MILLI;
}

int64_t get_ts64() {
  boost::xtime t = now_utc();
  return (int64_t)t.sec * (int64_t)NANOS_PER_SECOND + (int64_t)t.nsec;
}

std::ostream& hires_ts(std::ostream& out) {
  return hires_ts(out, now_utc());
}

std::ostream& hires_ts(std::ostream& out, const boost::xtime& t) {
  char fill = out.fill('0');
  out << (int64_t)t.sec << '.' << std::setw(9) << (int64_t)t.nsec;
  out.fill(fill);
  return out;
}

std::ostream& hires_ts_date(std::ostream& out) {
  return hires_ts_date(out, now_utc());
}

std::ostream& hires_ts_date(std::ostream& out, const boost::xtime& t) {
  time_t seconds = (time_t)t.sec;
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  out << utc.tm_year + 1900 << '-';
  out.fill('0');
  out << std::setw(2) << utc.tm_mon + 1 << '-' << std::setw(2) << utc.tm_mday << ' ' << std::setw(2)
      << utc.tm_hour << ':' << std::setw(2) << utc.tm_min << ':' << std::setw(2) << utc.tm_sec
      << '.' << std::setw(9) << (int64_t)t.nsec;
  return out;
}

} // namespace Cindral
