/*
 * Adds up running intervals as pairs of seconds and nanoseconds, and does the carrying between the
 * two by hand.
 */
#include "Common/Stopwatch.h"

#include <ctime>

namespace Cindral {

boost::xtime Stopwatch::now() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  boost::xtime t;
  t.sec = ts.tv_sec;
  t.nsec = (ts.tv_nsec / 1000) * 1000;
  return t;
}

void Stopwatch::start_at(const boost::xtime& t) {
  if (running)
    return;
  start_time = t;
  running = true;
}

void Stopwatch::stop_at(const boost::xtime& t) {
  if (!running)
    return;
  // Both parts are subtracted separately and then normalised: from 1.9 s to 3.1 s gives 2 s and
  // -800000000 ns, which the first loop turns into 1 s and 200000000 ns.
  int64_t sec = (int64_t)t.sec - (int64_t)start_time.sec + (int64_t)elapsed_time.sec;
  int64_t nsec = (int64_t)t.nsec - (int64_t)start_time.nsec + (int64_t)elapsed_time.nsec;
  while (nsec < 0) {
    nsec += 1000000000;
    --sec;
  }
  while (nsec >= 1000000000) {
    nsec -= 1000000000;
    ++sec;
  }
  elapsed_time.sec = sec;
  elapsed_time.nsec = (boost::xtime::xtime_nsec_t)nsec;
  running = false;
}

} // namespace Cindral
