#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace Cindral {

class IOHandler;

/// What one connection makes this process hold, and the room that all connections share.
///
/// Everything a peer can make the process hold is charged to its connection, by what is allocated
/// for it: the incoming message being read (its whole length, from its header on, with its event),
/// bytes read and not yet cut into messages, the requests handed on and not yet done (payload,
/// event and the records that carry them to a worker), the answers promised to them, and the
/// answers queued to send.
///
/// Two bounds, and the waits they make the connection's reactor thread take (it alone calls the
/// operations that may wait: take, may_read, idle):
/// - A connection holds at most connection_limit(). Past it the connection is not read and hands
///   on no further request. What is larger than the bound by itself (an APPEND cannot be split)
///   goes when nothing of the connection is in flight.
/// - All connections together: each may hold share() bytes of its own; beyond that, a connection
///   draws on a pool of pool_limit() bytes that all share, given out in the order connections ask
///   for it. Past half the pool, the bound of every connection shrinks with what is left, so that
///   those holding the most stop first; one that holds little (a fresh client, a small request) is
///   served from its share without waiting.
///
/// No wait can hang on itself: a connection with nothing in flight always gets its own bound,
/// what it waits for from the pool is held by others that advance on their own (messages being
/// read, requests being carried out, answers being sent), and small answers are only counted.
///
/// Waiting costs nothing: a connection that must wait is not read, and its owner is woken once,
/// when the room is there (room from the pool has been set aside for it by then). Charges that
/// cannot wait (answers being queued) and releases come from any thread.
class MemoryAccount : public std::enable_shared_from_this<MemoryAccount> {
public:
  explicit MemoryAccount(IOHandler* owner) : m_owner(owner) {}
  MemoryAccount(const MemoryAccount&) = delete;
  MemoryAccount& operator=(const MemoryAccount&) = delete;
  ~MemoryAccount();

  /// Takes `bytes` when they fit. Otherwise false: the owner is woken once they may fit, and the
  /// same call then takes them.
  bool take(size_t bytes);
  /// Charges `bytes` whether or not they fit.
  void add(size_t bytes);
  /// Gives back `bytes`.
  void release(size_t bytes);

  /// One more thing of the connection is in flight: a request handed on, an answer queued.
  void flight_started() { m_flight.fetch_add(1); }
  /// One is done, and the `bytes` charged for it are given back.
  void flight_done(size_t bytes);

  /// Whether the connection may read now: it holds less than its bound. Otherwise false, and the
  /// owner is woken once it holds no more than half its bound, or nothing is in flight.
  bool may_read();
  /// Whether nothing is in flight. Otherwise false, and the owner is woken once nothing is.
  bool idle();
  /// How many bytes the connection may read now to be cut into messages: its whole read buffer
  /// while the pool has room to spare, else what is left of its share (at least a header), so
  /// that what a waiting connection holds stays within its share.
  size_t read_allowance() const;

  size_t held() const { return static_cast<size_t>(m_held.load()); }
  size_t in_flight() const { return static_cast<size_t>(m_flight.load()); }

  /// The owner is going away: it is woken no more, leaves the pool's queue and gives back the
  /// room set aside for it. Charges still held elsewhere (events) are given back as they go.
  void detach();

  /// The bounds, and what a message and a queued answer are charged beside their bytes.
  struct Limits {
    size_t connection;
    size_t share;
    size_t pool;
  };
  /// The bounds for this host: a process bound of an eighth of the memory, at most 256 MiB, whose
  /// half goes to the connections' shares (the descriptor limit tells how many there can be) and
  /// half to the pool; a connection holds at most half the pool, and at most 64 MiB.
  static Limits host_limits();
  static const Limits& limits() { return ms_limits; }
  /// Replaces the bounds; only while no connection holds anything (start-up, tests).
  static void set_limits(const Limits& limits) { ms_limits = limits; }
  static size_t connection_limit() { return ms_limits.connection; }
  static size_t pool_used() { return static_cast<size_t>(ms_pool_used.load()); }

  /// The event of an incoming message and what carries a request to a worker.
  static constexpr size_t MESSAGE_OVERHEAD = 512;
  /// A queued answer's records beside its bytes.
  static constexpr size_t ANSWER_OVERHEAD = 256;
  /// What may be read at once into the reactor thread's buffer, and the least read at a time.
  static constexpr size_t READ_BUFFER_SIZE = 64 << 10;
  static constexpr size_t MIN_READ = 64;
  /// The least a connection's bound shrinks to when the pool is full.
  static constexpr size_t MIN_BOUND = 256 << 10;

private:
  /// What of `held` is drawn from the pool.
  static int64_t excess(int64_t held) {
    int64_t share = static_cast<int64_t>(ms_limits.share);
    return held > share ? held - share : 0;
  }
  /// Whether the pool can give `delta` to a connection that draws `drawn` from it now, when
  /// `used` of it is taken.
  static bool pool_fits(int64_t used, int64_t delta, int64_t drawn);
  /// A connection's bound now: connection_limit() while at most half the pool is taken, then
  /// less as it fills, down to MIN_BOUND.
  static int64_t connection_bound();

  /// Charges `bytes` of which `reserved` pool room was set aside already.
  void charge(size_t bytes, int64_t reserved);
  /// Waits for `m_held <= resume_at` or nothing in flight; true when that holds already.
  bool wait_self(int64_t resume_at);
  void check_self_wait();
  void wake_owner();

  /// Puts this connection in the pool's queue for `bytes`.
  void enqueue(size_t bytes);
  /// Gives the queue's connections the room that has come, in order. Under ms_mutex: those whose
  /// room was set aside are added to `woken`, and every account looked at to `seen`, so that none
  /// is destroyed under the mutex.
  static void grant_waiters(std::vector<std::shared_ptr<MemoryAccount>>& woken,
                            std::vector<std::shared_ptr<MemoryAccount>>& seen);
  static void grant_waiters();

  std::atomic<int64_t> m_held{0};
  std::atomic<int64_t> m_flight{0};

  /// Waiting for the connection's own holdings to come down (see wait_self).
  std::atomic<bool> m_self_wait{false};
  std::atomic<int64_t> m_resume_at{0};

  /// Waiting in the pool's queue, and room set aside for the connection; under ms_mutex, the
  /// grant published by m_granted to the owner's thread.
  std::atomic<bool> m_queued{false};
  std::atomic<bool> m_granted{false};
  int64_t m_granted_pool{0};

  std::mutex m_owner_mutex; ///< guards m_owner
  IOHandler* m_owner;

  /// What the pool's queue holds of a waiting connection.
  struct Waiter {
    std::weak_ptr<MemoryAccount> account;
    const MemoryAccount* raw;
    size_t bytes;
  };

  static Limits ms_limits;
  static std::atomic<int64_t> ms_pool_used;
  /// Guards the queue; only connections that find no room meet it.
  static std::mutex ms_mutex;
  static std::atomic<bool> ms_waiting;
  static std::deque<Waiter> ms_queue;
};

typedef std::shared_ptr<MemoryAccount> MemoryAccountPtr;

} // namespace Cindral
