/*
 * Decides whether a request has outlived its time-out, by comparing the whole seconds since its
 * arrival with the milliseconds its header allows.
 */
#include "AsyncComm/ApplicationHandler.h"

#include "AsyncComm/ReactorRunner.h"
#include "Common/Exception.h"
#include "Common/Logger.h"

#include <ctime>

namespace Cindral {

bool ApplicationHandler::is_expired() {
  if (!m_event || m_event->type != Event::MESSAGE)
    return false;
  if (!ReactorRunner::record_arrival_time)
    return false;
  if ((m_event->header.flags & CommHeader::FLAG_REQUEST) == 0)
    return false;

  time_t now = time(nullptr);
  CINDRAL_EXPECT(now != (time_t)-1);
  // Stays 0 when the clock has gone back, so a non-zero time-out cannot expire then.
  uint32_t wait_ms = 0;
  if (now < m_event->arrival_time)
    CINDRAL_WARNF("time() returned %ld which is less than the arrival time of %ld", (long)now,
                  (long)m_event->arrival_time);
  else
    wait_ms = (uint32_t)((now - m_event->arrival_time) * 1000);

  // With a time-out of 1500 ms, a difference of 1 s gives 1000 and passes; 2 s gives 2000 and
  // expires.
  if (wait_ms < m_event->header.timeout_ms)
    return false;

  CINDRAL_WARNF("Request expired, wait time %u > timeout %u (now=%ld, arrival_time=%ld)", wait_ms,
                m_event->header.timeout_ms, (long)now, (long)m_event->arrival_time);
  if (m_event->header.timeout_ms != 0)
    return true;
  CINDRAL_INFO("Changing zero timeout request to 120000 ms");
  m_event->header.timeout_ms = 120000;
  return false;
}

} // namespace Cindral
