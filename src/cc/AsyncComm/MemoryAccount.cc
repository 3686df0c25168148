#include "AsyncComm/MemoryAccount.h"

#include "AsyncComm/IOHandler.h"

#include <algorithm>

#include <sys/resource.h>
#include <unistd.h>

namespace Cindral {

MemoryAccount::Limits MemoryAccount::ms_limits = MemoryAccount::host_limits();
std::atomic<int64_t> MemoryAccount::ms_pool_used{0};
std::mutex MemoryAccount::ms_mutex;
std::atomic<bool> MemoryAccount::ms_waiting{false};
std::deque<MemoryAccount::Waiter> MemoryAccount::ms_queue;

MemoryAccount::Limits MemoryAccount::host_limits() {
  constexpr size_t KiB = 1024, MiB = 1024 * KiB;
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGE_SIZE);
  size_t memory = pages > 0 && page_size > 0 ? static_cast<size_t>(pages) * page_size : 2048 * MiB;
  size_t process = std::clamp(memory / 8, 32 * MiB, 256 * MiB);

  struct rlimit limit {};
  size_t descriptors = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    descriptors = std::max<size_t>(limit.rlim_cur, 64);
  size_t share = std::clamp(process / 2 / descriptors, 4 * KiB, 64 * KiB);
  size_t pool = process - std::min(share * descriptors, process / 2);
  return {std::min(64 * MiB, pool / 2), share, pool};
}

MemoryAccount::~MemoryAccount() {
  // Whatever is still charged (nothing, unless its owner went without giving it back) leaves the
  // pool with the account.
  if (int64_t held = m_held.load())
    release(static_cast<size_t>(held));
}

bool MemoryAccount::pool_fits(int64_t used, int64_t delta, int64_t drawn) {
  // More than the pool holds goes when no other connection draws on it.
  return used + delta <= static_cast<int64_t>(ms_limits.pool) || used == drawn;
}

int64_t MemoryAccount::connection_bound() {
  // Past half the pool, the bound of every connection shrinks with what is left of it, so that
  // the connections that hold the most stop first.
  int64_t pool = static_cast<int64_t>(ms_limits.pool);
  int64_t used = ms_pool_used.load();
  int64_t bound = static_cast<int64_t>(ms_limits.connection);
  if (2 * used <= pool)
    return bound;
  int64_t left = std::max<int64_t>(pool - used, 0);
  return std::min(bound, std::max(bound * left / (pool / 2), static_cast<int64_t>(MIN_BOUND)));
}

bool MemoryAccount::take(size_t bytes) {
  // Room set aside by the pool is published by m_granted before the owner leaves the queue.
  if (m_queued.load())
    return false;
  if (m_granted.load()) {
    m_granted.store(false);
    charge(bytes, m_granted_pool);
    return true;
  }

  int64_t want = static_cast<int64_t>(bytes);
  int64_t limit = connection_bound();
  if (m_held.load() + want > limit && m_flight.load() != 0 && !wait_self(limit - want))
    return false;

  int64_t held = m_held.load();
  int64_t delta;
  while ((delta = excess(held + want) - excess(held)) == 0)
    if (m_held.compare_exchange_weak(held, held + want))
      return true;

  // A newcomer does not overtake connections waiting for the pool.
  if (!ms_waiting.load()) {
    int64_t used = ms_pool_used.load();
    while (pool_fits(used, delta, excess(held))) {
      if (ms_pool_used.compare_exchange_weak(used, used + delta)) {
        charge(bytes, delta);
        return true;
      }
    }
  }
  enqueue(bytes);
  return false;
}

void MemoryAccount::add(size_t bytes) {
  charge(bytes, 0);
}

void MemoryAccount::charge(size_t bytes, int64_t reserved) {
  int64_t want = static_cast<int64_t>(bytes);
  int64_t old = m_held.fetch_add(want);
  int64_t delta = excess(old + want) - excess(old) - reserved;
  if (delta > 0) {
    ms_pool_used.fetch_add(delta);
  } else if (delta < 0) {
    ms_pool_used.fetch_sub(-delta);
    if (ms_waiting.load())
      grant_waiters();
  }
}

// Releases change m_held, m_flight and ms_pool_used, then load m_self_wait and ms_waiting; a
// connection that waits stores those flags, then loads the figures (wait_self, enqueue). All
// sequentially consistent, so that of a releaser and a waiter at least one sees the other's change
// and no connection waits with its room free.
void MemoryAccount::release(size_t bytes) {
  int64_t old = m_held.fetch_sub(static_cast<int64_t>(bytes));
  int64_t delta = excess(old) - excess(old - static_cast<int64_t>(bytes));
  if (delta > 0) {
    ms_pool_used.fetch_sub(delta);
    if (ms_waiting.load())
      grant_waiters();
  }
  check_self_wait();
}

void MemoryAccount::flight_done(size_t bytes) {
  m_flight.fetch_sub(1);
  release(bytes);
}

bool MemoryAccount::may_read() {
  int64_t limit = connection_bound();
  return m_held.load() < limit || wait_self(limit / 2);
}

bool MemoryAccount::idle() {
  return m_flight.load() == 0 || wait_self(-1);
}

size_t MemoryAccount::read_allowance() const {
  int64_t share_left = static_cast<int64_t>(ms_limits.share) - m_held.load();
  if (share_left >= static_cast<int64_t>(READ_BUFFER_SIZE) ||
      (!ms_waiting.load() && static_cast<int64_t>(ms_limits.pool) - ms_pool_used.load() >=
                                 static_cast<int64_t>(4 * READ_BUFFER_SIZE)))
    return READ_BUFFER_SIZE;
  return std::max<size_t>(share_left > 0 ? static_cast<size_t>(share_left) : 0, MIN_READ);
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
    m_owner->wake();
}

void MemoryAccount::enqueue(size_t bytes) {
  std::vector<std::shared_ptr<MemoryAccount>> woken, seen;
  {
    std::lock_guard<std::mutex> lock(ms_mutex);
    ms_queue.push_back({weak_from_this(), this, bytes});
    m_queued.store(true);
    ms_waiting.store(true);
    // Room given back before the queue was seen must not be missed: look at the pool once more.
    grant_waiters(woken, seen);
  }
  for (auto& account : woken)
    account->wake_owner();
}

void MemoryAccount::grant_waiters() {
  std::vector<std::shared_ptr<MemoryAccount>> woken, seen;
  {
    std::lock_guard<std::mutex> lock(ms_mutex);
    grant_waiters(woken, seen);
  }
  for (auto& account : woken)
    account->wake_owner();
}

void MemoryAccount::grant_waiters(std::vector<std::shared_ptr<MemoryAccount>>& woken,
                                  std::vector<std::shared_ptr<MemoryAccount>>& seen) {
  for (auto it = ms_queue.begin(); it != ms_queue.end();) {
    std::shared_ptr<MemoryAccount> account = it->account.lock();
    if (!account) {
      it = ms_queue.erase(it);
      continue;
    }
    int64_t held = account->m_held.load();
    int64_t drawn = excess(held);
    int64_t delta = excess(held + static_cast<int64_t>(it->bytes)) - drawn;
    int64_t used = ms_pool_used.load();
    bool fits = true;
    while ((fits = pool_fits(used, delta, drawn)) &&
           !ms_pool_used.compare_exchange_weak(used, used + delta))
      ;
    if (!fits) {
      // The first that finds no room holds back those behind it.
      seen.push_back(std::move(account));
      break;
    }
    account->m_granted_pool = delta;
    account->m_granted.store(true);
    account->m_queued.store(false);
    woken.push_back(std::move(account));
    it = ms_queue.erase(it);
  }
  ms_waiting.store(!ms_queue.empty());
}

void MemoryAccount::detach() {
  {
    std::lock_guard<std::mutex> lock(m_owner_mutex);
    m_owner = nullptr;
  }
  m_self_wait.store(false);
  int64_t granted = 0;
  {
    std::lock_guard<std::mutex> lock(ms_mutex);
    if (m_queued.load()) {
      auto it = std::find_if(ms_queue.begin(), ms_queue.end(),
                             [this](const Waiter& waiter) { return waiter.raw == this; });
      if (it != ms_queue.end())
        ms_queue.erase(it);
      m_queued.store(false);
      ms_waiting.store(!ms_queue.empty());
    }
    if (m_granted.exchange(false))
      granted = m_granted_pool;
  }
  // What it held back in the queue, and what was set aside for it, may now go to others.
  if (granted > 0)
    ms_pool_used.fetch_sub(granted);
  if (ms_waiting.load())
    grant_waiters();
}

} // namespace Cindral
