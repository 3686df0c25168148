#pragma once

#include "AsyncComm/MemoryLimits.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace Cindral {

class MemoryAccount;

/// The room that the connections of a process share, and who gets it (the admission policy).
///
/// Each connection's account (MemoryAccount) holds up to its share without asking anyone; beyond
/// it, it draws on the pool. A connection that asks for more than the pool has free waits in the
/// pool's queue, holding nothing beyond its share, and is woken once its room has been taken for
/// it. Its place in the queue holds back no one: whatever fits is given at once, to a newcomer as
/// to any waiter behind it. A waiter is not starved either: once the oldest has waited GRACE_MS,
/// room is set aside for it (nobody else gets what it needs) until it fits.
///
/// What could keep it from fitting for long is room held by connections whose peers do not take
/// it back: answers the peer reads slowly, messages it sends slowly. While a connection has
/// waited GRACE_MS, the connections that hold pool room and whose peers have moved less than
/// SHED_RATE bytes a second, since they began to wait on their peers, are ended (shed), the
/// slowest first, until what they hold covers what the waiters wait for. A connection whose
/// peer keeps up that rate is never shed; nor is one whose room waits on this process (a request
/// being carried out).
///
/// A message larger than a connection's bound (an APPEND cannot be split) is received beside
/// the pool, in a lane that takes one such message at a time and that any connection may use
/// when nothing else of it is in flight: it holds back no one but the next such message, whose
/// wait sheds the lane's holder the same way.
///
/// tick() is called about once a second by the reactor threads while connections wait; the
/// clock is a parameter so that a test can drive the policy without sockets or threads.
class MemoryPool {
public:
  /// Milliseconds of a monotonic clock.
  using Clock = int64_t (*)();

  /// `grace_ms`: how long a waiter waits before room is set aside for it and slow holders are
  /// shed (tests that are about other things wait longer).
  explicit MemoryPool(const MemoryLimits& limits, Clock clock = nullptr,
                      int64_t grace_ms = GRACE_MS);
  MemoryPool(const MemoryPool&) = delete;
  MemoryPool& operator=(const MemoryPool&) = delete;
  ~MemoryPool();

  const MemoryLimits& limits() const { return m_limits; }
  /// Pool room taken, and lane room taken.
  size_t used() const { return static_cast<size_t>(std::max<int64_t>(m_used.load(), 0)); }
  size_t lane_used() const { return static_cast<size_t>(m_lane_used.load()); }
  /// A connection's bound now: limits().connection while at most half the pool is taken, then
  /// less as it fills (with what is left of it), down to MIN_BOUND, so that the connections
  /// that hold the most stop first.
  size_t connection_bound() const;
  /// Messages of more bytes than this (with their records) are received in the lane.
  size_t lane_threshold() const { return std::min(m_limits.connection, m_limits.pool); }

  /// Sets room aside for the oldest waiter once it has waited GRACE_MS, and sheds the holders
  /// that are too slow while others wait. Does its work at most once in TICK_MS, whoever calls.
  void tick();

  /// How long a waiter waits before room is set aside for it and slow holders are shed.
  static constexpr int64_t GRACE_MS = 2000;
  static constexpr int64_t TICK_MS = 1000;
  /// A holder is judged on at least this long of waiting on its peer, and on the last
  /// RATE_WINDOW_MS of it.
  static constexpr int64_t JUDGE_MS = 1000;
  static constexpr int64_t RATE_WINDOW_MS = 4000;
  /// Bytes a second that a holder's peer must move while others wait.
  static constexpr uint64_t SHED_RATE = 2u << 20;
  /// The least a connection's bound shrinks to.
  static constexpr size_t MIN_BOUND = 256 << 10;

  static int64_t monotonic_ms();

private:
  friend class MemoryAccount;

  /// What the pool's and the lane's queues hold of a waiting connection.
  struct Waiter {
    std::shared_ptr<MemoryAccount> account;
    size_t bytes;
    int64_t since;
  };
  using Accounts = std::vector<std::shared_ptr<MemoryAccount>>;

  /// What of a connection's holdings `held` is drawn from the pool.
  int64_t excess(int64_t held) const {
    int64_t share = static_cast<int64_t>(m_limits.share);
    return held > share ? held - share : 0;
  }
  /// What `account` taking `bytes` would draw from the pool now.
  int64_t drawn_by(const MemoryAccount& account, size_t bytes) const;
  /// Takes `delta` of the pool when it fits beside the room set aside for the oldest waiter.
  bool draw(int64_t delta);
  /// Gives back `delta` of the pool, and hands it on to waiters.
  void give_back(int64_t delta);
  /// Puts `account` in the pool's queue for `bytes`.
  void enqueue(MemoryAccount& account, size_t bytes);
  /// Takes the lane for `bytes` when it is free; else puts `account` in the lane's queue.
  bool take_lane(MemoryAccount& account, size_t bytes);
  /// The lane's holder is done with it.
  void give_back_lane(MemoryAccount& account);

  void add_account(MemoryAccount* account);
  void forget_account_locked(MemoryAccount* account);
  /// The account's owner is gone: it leaves the queues and gives back what was set aside for it.
  void leave(MemoryAccount& account);
  void forget_account(MemoryAccount* account);

  /// Under m_mutex: gives waiters the room that fits, in order, the one room is set aside for
  /// first; sets room aside for the oldest once it has waited GRACE_MS; the accounts whose room
  /// was taken go to `woken`.
  void grant_locked(int64_t now, Accounts& woken);
  void grant_lane_locked(Accounts& woken);
  /// Under m_mutex: brings each holder's record of its peer's rate up to `now`.
  void sample_locked(int64_t now);
  /// Under m_mutex: the holders to shed now, for the waiters that have waited GRACE_MS.
  void choose_victims_locked(int64_t now, Accounts& victims);
  /// Wakes the accounts' owners (outside m_mutex).
  static void wake(Accounts& woken);

  const MemoryLimits m_limits;
  const Clock m_clock;
  const int64_t m_grace_ms;

  std::atomic<int64_t> m_used{0};
  /// Pool room that others may not take: what the oldest waiter needs, once it has waited.
  std::atomic<int64_t> m_reserved{0};
  /// Whether the pool's queue may hold waiters: releases look without the mutex.
  std::atomic<bool> m_waiting{false};
  std::atomic<int64_t> m_lane_used{0};
  std::atomic<int64_t> m_next_tick{0};

  std::mutex m_mutex;
  std::deque<Waiter> m_queue;
  const MemoryAccount* m_reserved_for{nullptr};
  MemoryAccount* m_lane_holder{nullptr};
  std::deque<Waiter> m_lane_queue;
  /// Every account of the pool, for the holders' rates.
  std::vector<MemoryAccount*> m_accounts;
  /// No waiter asks for less, so that a pass that can give no one anything ends at once.
  size_t m_least_wanted{0};
  /// Whether the holders' rates are being recorded (somebody waits).
  bool m_sampling{false};
};

typedef std::shared_ptr<MemoryPool> MemoryPoolPtr;

} // namespace Cindral
