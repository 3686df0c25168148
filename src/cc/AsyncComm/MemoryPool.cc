/*
 * Hands out the room connections need beyond their shares. MemoryAccount first tries draw, which
 * works on atomics without the mutex; when that fails, enqueue adds a waiter to m_queue, and
 * grant_locked serves the queue as room comes back, on a tick or when an account leaves. A grant
 * is left in the account's m_granted fields, and once m_mutex is released wake tells the owner,
 * whose next take_or_wake collects it. Oversized messages use the lane, with its own holder and
 * queue. While connections wait, tick also samples the holders and sheds slow ones.
 */
#include "AsyncComm/MemoryPool.h"

#include "AsyncComm/MemoryAccount.h"

#include <algorithm>
#include <ctime>

namespace Cindral {

int64_t MemoryPool::monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

MemoryPool::MemoryPool(const MemoryLimits& limits, Clock clock, int64_t grace_ms)
    : m_limits(limits), m_clock(clock ? clock : monotonic_ms), m_grace_ms(grace_ms) {}

MemoryPool::~MemoryPool() = default;

// What fits in the share costs the pool nothing: with a 64 KiB share, 50 KiB held and 30 KiB asked
// for, 16 KiB is drawn.
int64_t MemoryPool::drawn_by(const MemoryAccount& account, size_t bytes) const {
  int64_t held = account.m_held.load();
  return excess(held + static_cast<int64_t>(bytes)) - excess(held);
}

size_t MemoryPool::connection_bound() const {
  int64_t pool = static_cast<int64_t>(m_limits.pool);
  int64_t used = m_used.load();
  int64_t bound = static_cast<int64_t>(m_limits.connection);
  if (2 * used <= pool)
    return static_cast<size_t>(bound);
  // Past half full, the bound falls in a straight line: with a 192 MiB pool, a 64 MiB limit and
  // 144 MiB used, 64 * 48 / 96 gives 32 MiB. Charges that cannot wait may push m_used past the
  // pool, hence the floor at 0.
  int64_t left = std::max<int64_t>(pool - used, 0);
  int64_t shrunk =
      std::max(bound * left / std::max<int64_t>(pool / 2, 1), static_cast<int64_t>(MIN_BOUND));
  return static_cast<size_t>(std::min(bound, shrunk));
}

bool MemoryPool::draw(int64_t delta) {
  int64_t limit = static_cast<int64_t>(m_limits.pool) - m_reserved.load();
  int64_t used = m_used.load();
  while (used + delta <= limit)
    if (m_used.compare_exchange_weak(used, used + delta))
      return true;
  return false;
}

void MemoryPool::give_back(int64_t delta) {
  m_used.fetch_sub(delta);
  if (!m_waiting.load())
    return;
  // Declared outside the lock: the last reference to an account may go with this vector, and
  // ~MemoryAccount locks m_mutex through forget_account.
  Accounts woken;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    grant_locked(m_clock(), woken);
  }
  wake(woken);
}

void MemoryPool::enqueue(MemoryAccount& account, size_t bytes) {
  Accounts woken;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back({account.shared_from_this(), bytes, m_clock()});
    account.m_queued.store(true);
    m_waiting.store(true);
    m_least_wanted = m_queue.size() == 1 ? bytes : std::min(m_least_wanted, bytes);
    // Room given back before the queue was seen must not be missed: look at the pool once more.
    grant_locked(m_clock(), woken);
  }
  wake(woken);
}

// Makes one pass in arrival order, skipping what does not fit. m_used is changed by
// compare-exchange even under the mutex, since draw and charge change it without.
void MemoryPool::grant_locked(int64_t now, Accounts& woken) {
  int64_t limit = static_cast<int64_t>(m_limits.pool);
  int64_t share = static_cast<int64_t>(m_limits.share);
  size_t least = SIZE_MAX;
  bool looked_at_all = true;
  for (auto it = m_queue.begin(); it != m_queue.end();) {
    MemoryAccount& account = *it->account;
    // The one room is set aside for is the oldest, first in the queue; the others may have only
    // what is left beside it.
    bool reserved = &account == m_reserved_for;
    int64_t others = reserved ? 0 : m_reserved.load();
    // A waiter draws at least its bytes less one share: if the smallest request is 1 MiB and the
    // share 64 KiB, nobody fits once less than 960 KiB is left.
    if (!reserved &&
        limit - m_used.load() - others < static_cast<int64_t>(m_least_wanted) - share) {
      // Less is left than any waiter needs.
      looked_at_all = false;
      break;
    }
    int64_t delta = drawn_by(account, it->bytes);
    int64_t used = m_used.load();
    bool fits;
    while ((fits = used + delta + others <= limit) &&
           !m_used.compare_exchange_weak(used, used + delta))
      ;
    if (!fits) {
      // It keeps its place, and holds back no one behind it; the room set aside for it follows
      // what it needs now.
      if (reserved)
        m_reserved.store(delta);
      least = std::min(least, it->bytes);
      ++it;
      continue;
    }
    // m_used already counts the room here, so draw cannot slip in and take it as the reserve is
    // lifted.
    if (reserved) {
      m_reserved_for = nullptr;
      m_reserved.store(0);
    }
    // m_queued is cleared last: take_or_wake reads it first, and could otherwise miss the grant
    // and draw the room twice.
    account.m_granted_pool = delta;
    account.m_granted_lane = false;
    account.m_granted.store(true);
    account.m_queued.store(false);
    woken.push_back(std::move(it->account));
    it = m_queue.erase(it);
  }
  // After an early break the old figure stays, which is still a lower bound for those left.
  if (looked_at_all)
    m_least_wanted = least == SIZE_MAX ? 0 : least;
  // The one that has waited longest gets the room it needs set aside, once it has waited.
  if (!m_reserved_for && !m_queue.empty() && now - m_queue.front().since >= m_grace_ms) {
    const Waiter& oldest = m_queue.front();
    m_reserved_for = oldest.account.get();
    m_reserved.store(drawn_by(*oldest.account, oldest.bytes));
  }
  m_waiting.store(!m_queue.empty());
}

// On true the caller charges m_lane itself; for a queued account, take_or_wake does so after the
// grant.
bool MemoryPool::take_lane(MemoryAccount& account, size_t bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_lane_holder && m_lane_queue.empty()) {
    m_lane_holder = &account;
    m_lane_used.store(static_cast<int64_t>(bytes));
    return true;
  }
  m_lane_queue.push_back({account.shared_from_this(), bytes, m_clock()});
  account.m_queued.store(true);
  return false;
}

void MemoryPool::give_back_lane(MemoryAccount& account) {
  Accounts woken;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_lane_holder != &account)
      return;
    m_lane_holder = nullptr;
    m_lane_used.store(0);
    grant_lane_locked(woken);
  }
  wake(woken);
}

void MemoryPool::grant_lane_locked(Accounts& woken) {
  if (m_lane_holder || m_lane_queue.empty())
    return;
  Waiter next = std::move(m_lane_queue.front());
  m_lane_queue.pop_front();
  m_lane_holder = next.account.get();
  m_lane_used.store(static_cast<int64_t>(next.bytes));
  next.account->m_granted_lane = true;
  next.account->m_granted.store(true);
  next.account->m_queued.store(false);
  woken.push_back(std::move(next.account));
}

void MemoryPool::add_account(MemoryAccount* account) {
  std::lock_guard<std::mutex> lock(m_mutex);
  account->m_index = m_accounts.size();
  m_accounts.push_back(account);
}

void MemoryPool::forget_account(MemoryAccount* account) {
  std::lock_guard<std::mutex> lock(m_mutex);
  forget_account_locked(account);
}

// Fills the gap with the last account, so removal takes constant time. The index is set to
// SIZE_MAX at the end, as the account may itself be that last one; a second call, from the
// destructor after detach, then does nothing.
void MemoryPool::forget_account_locked(MemoryAccount* account) {
  size_t index = account->m_index;
  if (index >= m_accounts.size() || m_accounts[index] != account)
    return;
  m_accounts[index] = m_accounts.back();
  m_accounts[index]->m_index = index;
  m_accounts.pop_back();
  account->m_index = SIZE_MAX;
}

void MemoryPool::leave(MemoryAccount& account) {
  // The queue's references move to gone, to be dropped after the mutex is released, for the same
  // reason as woken in give_back.
  Accounts woken, gone;
  int64_t granted = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto* queue : {&m_queue, &m_lane_queue}) {
      auto it = std::find_if(queue->begin(), queue->end(), [&](const Waiter& waiter) {
        return waiter.account.get() == &account;
      });
      if (it != queue->end()) {
        gone.push_back(std::move(it->account));
        queue->erase(it);
      }
    }
    account.m_queued.store(false);
    if (m_reserved_for == &account) {
      m_reserved_for = nullptr;
      m_reserved.store(0);
    }
    // A grant still flagged was not collected: it is counted in m_used or the lane but not in
    // m_held or m_lane, so no later release would return it.
    if (account.m_granted.exchange(false)) {
      if (account.m_granted_lane) {
        account.m_granted_lane = false;
        if (m_lane_holder == &account) {
          m_lane_holder = nullptr;
          m_lane_used.store(0);
        }
      } else {
        granted = account.m_granted_pool;
      }
    }
    // What it held back, and what was taken for it, may now go to others.
    m_used.fetch_sub(granted);
    grant_locked(m_clock(), woken);
    grant_lane_locked(woken);
    forget_account_locked(&account);
  }
  wake(woken);
}

void MemoryPool::wake(Accounts& woken) {
  for (auto& account : woken)
    account->wake_owner();
  woken.clear();
}

void MemoryPool::tick() {
  int64_t now = m_clock();
  int64_t next = m_next_tick.load();
  // Of several threads arriving together, one wins the exchange and the others leave.
  if (now < next || !m_next_tick.compare_exchange_strong(next, now + TICK_MS))
    return;
  Accounts woken, victims;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queue.empty() && m_lane_queue.empty()) {
      // Nobody waits: holders are judged only from when somebody does.
      if (m_sampling)
        for (MemoryAccount* account : m_accounts)
          account->m_rate = {};
      m_sampling = false;
      return;
    }
    m_sampling = true;
    // Rates are brought up to date before judging, and room is granted first so that victims are
    // sought just for those still waiting.
    sample_locked(now);
    grant_locked(now, woken);
    choose_victims_locked(now, victims);
  }
  wake(woken);
  for (auto& victim : victims) {
    const MemoryAccount::Rate& rate = victim->m_rate;
    victim->shed_owner(rate.window_ms > 0 ? rate.window_bytes * 1000 / rate.window_ms : 0);
  }
}

void MemoryPool::sample_locked(int64_t now) {
  for (MemoryAccount* account : m_accounts) {
    MemoryAccount::Rate& rate = account->m_rate;
    bool holds = account->excess() > 0 || account == m_lane_holder;
    bool waits = account->m_waits_on_peer.load(std::memory_order_relaxed) != 0;
    uint64_t moved = account->m_moved.load(std::memory_order_relaxed);
    // A break in holding room or in waiting on the peer starts the record afresh, so time spent on
    // this process's own work does not count against the peer.
    if (!holds || !waits) {
      rate = {};
      continue;
    }
    if (rate.open) {
      rate.window_bytes += moved - rate.moved;
      rate.window_ms += now - rate.at;
      // The window keeps the last RATE_WINDOW_MS, as an average.
      if (rate.window_ms > RATE_WINDOW_MS) {
        // For example, 10,000,000 bytes over 5000 ms become 8,000,000 over 4000 ms.
        rate.window_bytes = rate.window_bytes * RATE_WINDOW_MS / rate.window_ms;
        rate.window_ms = RATE_WINDOW_MS;
      }
    }
    rate.open = true;
    rate.moved = moved;
    rate.at = now;
  }
}

void MemoryPool::choose_victims_locked(int64_t now, Accounts& victims) {
  auto judged_slow = [](const MemoryAccount& account) {
    const MemoryAccount::Rate& rate = account.m_rate;
    // Multiplied out to avoid a division: over a 2000 ms window, less than 4 MiB moved is slow.
    return !account.m_shed && rate.open && rate.window_ms >= JUDGE_MS &&
           rate.window_bytes * 1000 < SHED_RATE * static_cast<uint64_t>(rate.window_ms);
  };
  auto shed = [&](MemoryAccount& account) {
    // The lock fails for an account whose last reference is gone and whose destructor still waits
    // for m_mutex in forget_account; that one returns its room anyway.
    if (std::shared_ptr<MemoryAccount> held = account.weak_from_this().lock()) {
      account.m_shed = true;
      victims.push_back(std::move(held));
      return true;
    }
    return false;
  };

  // The pool: what the waiters that have waited wait for, less what is free and what holders
  // shed before give back as they go.
  int64_t need = 0;
  for (const Waiter& waiter : m_queue) {
    if (now - waiter.since < m_grace_ms)
      break;
    need += drawn_by(*waiter.account, waiter.bytes);
  }
  if (need > 0) {
    need -= std::max<int64_t>(static_cast<int64_t>(m_limits.pool) - m_used.load(), 0);
    std::vector<MemoryAccount*> slow;
    for (MemoryAccount* account : m_accounts) {
      if (account->m_shed)
        need -= account->excess();
      else if (account->excess() > 0 && judged_slow(*account))
        slow.push_back(account);
    }
    // The slowest first; of two as slow, the one that holds more.
    std::sort(slow.begin(), slow.end(), [](const MemoryAccount* a, const MemoryAccount* b) {
      // Compares bytes per millisecond crosswise: 1000 bytes in 2000 ms against 1000 in 4000 ms
      // gives 4,000,000 and 2,000,000, so the second is shed first.
      uint64_t ra = a->m_rate.window_bytes * static_cast<uint64_t>(b->m_rate.window_ms);
      uint64_t rb = b->m_rate.window_bytes * static_cast<uint64_t>(a->m_rate.window_ms);
      return ra != rb ? ra < rb : a->excess() > b->excess();
    });
    for (MemoryAccount* account : slow) {
      if (need <= 0)
        break;
      int64_t held = account->excess();
      if (shed(*account))
        need -= held;
    }
  }

  // The lane: its holder, when the next message has waited for it.
  if (!m_lane_queue.empty() && now - m_lane_queue.front().since >= m_grace_ms && m_lane_holder &&
      judged_slow(*m_lane_holder))
    shed(*m_lane_holder);
}

} // namespace Cindral
