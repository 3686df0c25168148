#include "AsyncComm/FlowControl.h"

#include "AsyncComm/IOHandlerData.h"

namespace Cindral {

bool FlowControl::try_reserve(size_t bytes) {
  int64_t want = static_cast<int64_t>(bytes);
  int64_t current = m_in_flight.load();
  do {
    if (current != 0 && current + want > static_cast<int64_t>(m_limit))
      return false;
  } while (!m_in_flight.compare_exchange_weak(current, current + want));
  return true;
}

// block() stores m_blocked, then loads m_in_flight; release() changes m_in_flight, then loads
// m_blocked. Both sequentially consistent, so that at least one of them sees the other's change
// and the owner is never left stopped with room free.
bool FlowControl::release(size_t bytes) {
  int64_t left = m_in_flight.fetch_sub(static_cast<int64_t>(bytes)) - static_cast<int64_t>(bytes);
  if (!m_blocked.load() || left > m_resume_at.load())
    return false;
  return m_blocked.exchange(false);
}

bool FlowControl::block(size_t resume_at) {
  m_resume_at.store(static_cast<int64_t>(resume_at));
  m_blocked.store(true);
  // Whatever was given back before the flag was set must not be missed.
  if (m_in_flight.load() > static_cast<int64_t>(resume_at))
    return true;
  return !m_blocked.exchange(false);
}

void FlowControl::wake_owner() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_owner)
    m_owner->wake();
}

void FlowControl::detach() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_owner = nullptr;
}

} // namespace Cindral
