#pragma once

#include "AsyncComm/MemoryPool.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Cindral {

/// What one connection makes this process hold.
///
/// Everything a peer can make the process hold is charged to its connection, by what is allocated
/// for it: the incoming message being read (its whole length, from its header on, with its event),
/// bytes read and not yet cut into messages, the requests handed on and not yet done (payload,
/// event and the records that carry them to a worker), the answers promised to them, and the
/// answers queued to send. Beyond its share, the connection draws on its MemoryPool, which says
/// who gets room and in what order.
///
/// A connection holds at most its bound (MemoryPool::connection_bound, which shrinks as the pool
/// fills). Past it the connection is not read and hands on no further request; what is larger
/// than the bound by itself goes when nothing of the connection is in flight.
///
/// No wait can hang on itself: a connection with nothing in flight always gets its own bound,
/// and what it waits for from the pool is held by others that advance on their own (messages
/// being read, requests being carried out, answers being sent) or are shed.
///
/// The calls that may make the connection wait (take_or_wake, may_read_or_wake, idle_or_wake)
/// are its reactor thread's; each that answers false arms a wake-up: the owner's room_ready is
/// called once, when what it waits for is there (room from the pool has been taken for it by
/// then). Charges that cannot wait (answers being queued) and releases come from any thread.
class MemoryAccount : public std::enable_shared_from_this<MemoryAccount> {
public:
  /// The connection an account speaks to.
  class Owner {
  public:
    /// What the owner waited for is there.
    virtual void room_ready() = 0;
    /// The connection holds room its peer does not take back while others wait for room: it is
    /// to end. `rate`: the bytes a second its peer moved.
    virtual void shed(uint64_t rate) = 0;

  protected:
    ~Owner() = default;
  };

  /// Directions in which the connection's held room waits on its peer.
  static constexpr unsigned INCOMING = 1; ///< a message the peer is sending, its room taken
  static constexpr unsigned OUTGOING = 2; ///< answers the peer does not take as fast as they come

  MemoryAccount(const MemoryPoolPtr& pool, Owner* owner);
  MemoryAccount(const MemoryAccount&) = delete;
  MemoryAccount& operator=(const MemoryAccount&) = delete;
  ~MemoryAccount();

  /// Takes `bytes` (an answer's room) when they may be had now, from the share and the pool.
  /// Otherwise false, and the owner is woken once they may; the same call then takes them.
  bool take_or_wake(size_t bytes);
  /// The same for an incoming message, which takes the lane when it is larger than the bound
  /// can ever be.
  bool take_message_or_wake(size_t bytes);
  /// Whether `bytes` taken for a message go to the lane.
  bool in_lane(size_t bytes) const { return bytes > m_pool->lane_threshold(); }
  /// Charges `bytes` whether or not they fit.
  void add(size_t bytes);
  /// Gives back `bytes`, and lane bytes.
  void release(size_t bytes);
  void release_lane(size_t bytes);

  /// One more thing of the connection is in flight: a request handed on, an answer queued.
  void flight_started() { m_flight.fetch_add(1); }
  /// One is done, and the `bytes` charged for it are given back.
  void flight_done(size_t bytes);

  /// Whether the connection may read now: it holds less than its bound. Otherwise false, and the
  /// owner is woken once it holds no more than half its bound, or nothing is in flight.
  bool may_read_or_wake();
  /// Whether nothing is in flight. Otherwise false, and the owner is woken once nothing is.
  bool idle_or_wake();
  /// How many bytes the connection may read now to be cut into messages: its whole read buffer
  /// while the pool has room to spare, else what is left of its share (at least a header), so
  /// that what a waiting connection holds stays within its share.
  size_t read_allowance() const;
  /// The most that may be promised to an answer now.
  size_t answer_bound() const { return m_pool->connection_bound(); }

  /// The peer moved `bytes` (read from it, or written to it).
  void peer_moved(size_t bytes) { m_moved.fetch_add(bytes, std::memory_order_relaxed); }
  /// Whether held room waits on the peer in `direction` (INCOMING, OUTGOING).
  void set_waits_on_peer(unsigned direction, bool waits);

  size_t held() const { return static_cast<size_t>(m_held.load()); }
  size_t lane_held() const { return static_cast<size_t>(m_lane.load()); }
  size_t in_flight() const { return static_cast<size_t>(m_flight.load()); }
  const MemoryPoolPtr& pool() const { return m_pool; }

  /// The owner is going away: it is woken no more, leaves the pool's queues and gives back the
  /// room set aside for it. Charges still held elsewhere (events) are given back as they go.
  void detach();

  /// The event of an incoming message and what carries a request to a worker.
  static constexpr size_t MESSAGE_OVERHEAD = 512;
  /// A queued answer's records beside its bytes.
  static constexpr size_t ANSWER_OVERHEAD = 256;
  /// What may be read at once into the reactor thread's buffer, and the least read at a time.
  static constexpr size_t READ_BUFFER_SIZE = 64 << 10;
  static constexpr size_t MIN_READ = 64;

private:
  friend class MemoryPool;

  /// Charges `bytes` of which `reserved` pool room was taken already.
  void charge(size_t bytes, int64_t reserved);
  /// Waits for `m_held <= resume_at` or nothing in flight; true when that holds already.
  bool wait_self(int64_t resume_at);
  void check_self_wait();
  void wake_owner();
  void shed_owner(uint64_t rate);
  int64_t excess() const { return m_pool->excess(m_held.load()); }

  const MemoryPoolPtr m_pool;

  std::atomic<int64_t> m_held{0};
  std::atomic<int64_t> m_lane{0};
  std::atomic<int64_t> m_flight{0};

  /// Waiting for the connection's own holdings to come down (see wait_self).
  std::atomic<bool> m_self_wait{false};
  std::atomic<int64_t> m_resume_at{0};

  /// Waiting in one of the pool's queues, and room taken for the connection there; the grant is
  /// written under the pool's mutex and published by m_granted to the owner's thread.
  std::atomic<bool> m_queued{false};
  std::atomic<bool> m_granted{false};
  int64_t m_granted_pool{0};
  bool m_granted_lane{false};

  /// What the pool judges a holder by.
  std::atomic<uint64_t> m_moved{0};
  std::atomic<unsigned> m_waits_on_peer{0};
  /// The holder's record, the pool's own (under its mutex): the peer's bytes and the time when
  /// last looked at, and the bytes and time of the window it is judged on.
  struct Rate {
    bool open{false};
    uint64_t moved{0};
    int64_t at{0};
    uint64_t window_bytes{0};
    int64_t window_ms{0};
  } m_rate;
  bool m_shed{false};
  size_t m_index{SIZE_MAX}; ///< place among the pool's accounts

  std::mutex m_owner_mutex; ///< guards m_owner
  Owner* m_owner;
};

typedef std::shared_ptr<MemoryAccount> MemoryAccountPtr;

} // namespace Cindral
