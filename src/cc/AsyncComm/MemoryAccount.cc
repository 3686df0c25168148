#include "AsyncComm/MemoryAccount.h"

#include <algorithm>

namespace Cindral {

MemoryAccount::MemoryAccount(const MemoryPoolPtr& pool, Owner* owner)
    : m_pool(pool), m_owner(owner) {
  m_pool->add_account(this);
}

MemoryAccount::~MemoryAccount() {
  m_pool->forget_account(this);
  // Whatever is still charged (nothing, unless its owner went without giving it back) leaves the
  // pool with the account.
  if (int64_t lane = m_lane.load())
    release_lane(static_cast<size_t>(lane));
  if (int64_t held = m_held.load())
    release(static_cast<size_t>(held));
}

bool MemoryAccount::take_or_wake(size_t bytes) {
  // Room taken by the pool is published by m_granted before the owner leaves the queue.
  if (m_queued.load())
    return false;
  if (m_granted.load()) {
    m_granted.store(false);
    if (m_granted_lane) {
      m_granted_lane = false;
      m_lane.fetch_add(static_cast<int64_t>(bytes));
    } else {
      charge(bytes, m_granted_pool);
    }
    return true;
  }

  int64_t want = static_cast<int64_t>(bytes);
  int64_t limit = static_cast<int64_t>(m_pool->connection_bound());
  if (m_held.load() + want > limit && m_flight.load() != 0 && !wait_self(limit - want))
    return false;

  int64_t held = m_held.load();
  int64_t delta;
  while ((delta = m_pool->excess(held + want) - m_pool->excess(held)) == 0)
    if (m_held.compare_exchange_weak(held, held + want))
      return true;
  if (m_pool->draw(delta)) {
    charge(bytes, delta);
    return true;
  }
  m_pool->enqueue(*this, bytes);
  return false;
}

bool MemoryAccount::take_message_or_wake(size_t bytes) {
  if (!in_lane(bytes) || m_queued.load() || m_granted.load())
    return take_or_wake(bytes);
  // Received alone: once nothing else of the connection is in flight.
  if (m_flight.load() != 0 && !wait_self(-1))
    return false;
  if (!m_pool->take_lane(*this, bytes))
    return false;
  m_lane.fetch_add(static_cast<int64_t>(bytes));
  return true;
}

void MemoryAccount::add(size_t bytes) {
  charge(bytes, 0);
}

void MemoryAccount::charge(size_t bytes, int64_t reserved) {
  int64_t want = static_cast<int64_t>(bytes);
  int64_t old = m_held.fetch_add(want);
  int64_t delta = m_pool->excess(old + want) - m_pool->excess(old) - reserved;
  if (delta > 0)
    m_pool->m_used.fetch_add(delta);
  else if (delta < 0)
    m_pool->give_back(-delta);
}

// Releases change m_held, m_flight and the pool's figures, then load m_self_wait and the pool's
// waiting flag; a connection that waits stores those flags, then loads the figures (wait_self,
// MemoryPool::enqueue). All sequentially consistent, so that of a releaser and a waiter at least
// one sees the other's change and no connection waits with its room free.
void MemoryAccount::release(size_t bytes) {
  int64_t old = m_held.fetch_sub(static_cast<int64_t>(bytes));
  int64_t delta = m_pool->excess(old) - m_pool->excess(old - static_cast<int64_t>(bytes));
  if (delta > 0)
    m_pool->give_back(delta);
  check_self_wait();
}

void MemoryAccount::release_lane(size_t bytes) {
  if (m_lane.fetch_sub(static_cast<int64_t>(bytes)) == static_cast<int64_t>(bytes))
    m_pool->give_back_lane(*this);
}

void MemoryAccount::flight_done(size_t bytes) {
  m_flight.fetch_sub(1);
  release(bytes);
}

bool MemoryAccount::may_read_or_wake() {
  int64_t limit = static_cast<int64_t>(m_pool->connection_bound());
  return m_held.load() < limit || wait_self(limit / 2);
}

bool MemoryAccount::idle_or_wake() {
  return m_flight.load() == 0 || wait_self(-1);
}

size_t MemoryAccount::read_allowance() const {
  const MemoryLimits& limits = m_pool->limits();
  int64_t share_left = static_cast<int64_t>(limits.share) - m_held.load();
  if (share_left >= static_cast<int64_t>(READ_BUFFER_SIZE) ||
      (!m_pool->m_waiting.load() && static_cast<int64_t>(limits.pool) - m_pool->m_used.load() >=
                                        static_cast<int64_t>(4 * READ_BUFFER_SIZE)))
    return READ_BUFFER_SIZE;
  return std::max<size_t>(share_left > 0 ? static_cast<size_t>(share_left) : 0, MIN_READ);
}

void MemoryAccount::set_waits_on_peer(unsigned direction, bool waits) {
  if (waits)
    m_waits_on_peer.fetch_or(direction, std::memory_order_relaxed);
  else
    m_waits_on_peer.fetch_and(~direction, std::memory_order_relaxed);
}

bool MemoryAccount::wait_self(int64_t resume_at) {
  m_resume_at.store(resume_at);
  m_self_wait.store(true);
  if (m_held.load() > resume_at && m_flight.load() != 0)
    return false;
  // The room came meanwhile: go on (a wake-up a releaser may have sent as well is harmless).
  m_self_wait.store(false);
  return true;
}

void MemoryAccount::check_self_wait() {
  if (!m_self_wait.load())
    return;
  if ((m_held.load() <= m_resume_at.load() || m_flight.load() == 0) && m_self_wait.exchange(false))
    wake_owner();
}

void MemoryAccount::wake_owner() {
  std::lock_guard<std::mutex> lock(m_owner_mutex);
  if (m_owner)
    m_owner->room_ready();
}

void MemoryAccount::shed_owner(uint64_t rate) {
  std::lock_guard<std::mutex> lock(m_owner_mutex);
  if (m_owner)
    m_owner->shed(rate);
}

void MemoryAccount::detach() {
  {
    std::lock_guard<std::mutex> lock(m_owner_mutex);
    m_owner = nullptr;
  }
  m_self_wait.store(false);
  m_pool->leave(*this);
}

} // namespace Cindral
