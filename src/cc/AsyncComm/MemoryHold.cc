/*
 * Sums the bytes charged to one account and gives them back once, on destruction.
 */
#include "AsyncComm/MemoryHold.h"

#include "AsyncComm/MemoryAccount.h"

namespace Cindral {

MemoryHold::~MemoryHold() {
  if (!m_account)
    return;
  if (m_lane_bytes)
    m_account->release_lane(m_lane_bytes);
  if (m_in_flight)
    m_account->flight_done(m_bytes);
  else
    m_account->release(m_bytes);
}

void MemoryHold::add(const std::shared_ptr<MemoryAccount>& account, size_t bytes, bool lane) {
  m_account = account;
  (lane ? m_lane_bytes : m_bytes) += bytes;
}

void MemoryHold::set_in_flight() {
  m_in_flight = true;
  // Needs an earlier add, since m_account is null until then.
  m_account->flight_started();
}

} // namespace Cindral
