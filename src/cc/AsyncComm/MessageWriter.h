#pragma once

#include "AsyncComm/CommBuf.h"
#include "AsyncComm/SendQueue.h"
#include "AsyncComm/StallClock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include <sys/types.h>
#include <sys/uio.h>

namespace Cindral {

class MemoryAccount;

/// The sending side of one connection: its queue of outgoing messages, written by one thread at
/// a time. A thread that queues a message writes what the socket takes at once, outside the
/// connection's mutex, as many queued messages as one writev takes; other senders queue and
/// leave, and the writer takes their messages along. While the connection's reactor thread is
/// inside a read of the socket, a write would only wait for the socket's lock: the message is
/// left to that thread, which writes what is pending when its read returns. What the socket does
/// not take waits for write readiness, and the reactor thread writes it.
///
/// Answers that wait for the peer to take them are on a stall clock: the peer must take a step
/// (STALL_STEP, or all of what is left) within the stall time-out.
///
/// The connection's mutex guards the writer: every call but begin_read takes it or is made with
/// it held.
class MessageWriter {
public:
  /// What the writer needs of its connection.
  class Socket {
  public:
    /// writev on the socket; called without the mutex.
    virtual ssize_t write(const struct iovec* vec, int count) = 0;
    /// Asks for write readiness, or no more; with the mutex held. An error code, or 0.
    virtual int want_write(bool on) = 0;
    /// Answers have begun to wait for the peer: they are to be watched; with the mutex held.
    virtual void blocked() = 0;
    /// The socket's descriptor, for log lines.
    virtual int descriptor() const = 0;

  protected:
    ~Socket() = default;
  };

  MessageWriter(std::mutex& mutex, Socket& socket, MemoryAccount& account);
  MessageWriter(const MessageWriter&) = delete;
  MessageWriter& operator=(const MessageWriter&) = delete;

  /// Queues a message and, unless a thread writes already or the reactor thread reads, writes
  /// what the socket takes. COMM_BROKEN_CONNECTION when the socket failed.
  int send(const CommBufPtr& cbp, std::unique_lock<std::mutex>& lock);
  /// Queues a message to be written once the connection is established.
  void queue(const CommBufPtr& cbp) { m_queue.push(cbp); }
  /// The socket is writable: writes what is queued, or lets the thread writing know.
  int writable(std::unique_lock<std::mutex>& lock);

  /// The reactor thread is about to read from the socket (no mutex).
  void begin_read() { m_reading.store(true); }
  /// Its read has returned: writes what was left to it meanwhile (takes the mutex).
  int end_read();

  bool empty() const { return m_queue.empty(); }
  /// Whether a thread is writing now.
  bool writing() const { return m_writing.load(); }
  /// Whether answers wait for the peer to take them (relaxed: a hint without the mutex).
  bool blocked() const { return m_blocked.load(std::memory_order_relaxed); }
  /// Whether the peer has taken no step of its answers for longer than `timeout_ms`.
  bool stalled(int64_t now, int64_t timeout_ms) const { return m_clock.stalled(now, timeout_ms); }

  /// Drops every queued message, each unsent after `error`.
  void drop(int error) { m_queue.drop(error); }

  /// How far queued answers must advance to count as progress.
  static constexpr size_t STALL_STEP = 64 << 10;
  /// Messages sent while their connection's reactor thread was reading, left to it to write.
  static std::atomic<uint64_t> ms_left_to_reader;

private:
  /// Writes queued messages until the queue is empty or the socket is full; called and returns
  /// with the mutex held, which it releases while writing.
  int write(std::unique_lock<std::mutex>& lock);
  void set_blocked(bool blocked, int64_t now);

  std::mutex& m_mutex;
  Socket& m_socket;
  MemoryAccount& m_account;
  SendQueue m_queue;
  StallClock m_clock;
  /// A thread writes queued messages, without the mutex; set and cleared under it.
  std::atomic<bool> m_writing{false};
  /// Write readiness was reported while a thread was writing.
  bool m_out_ready{false};
  /// The reactor thread is inside a read of the socket; messages queued then are pending for it.
  std::atomic<bool> m_reading{false};
  std::atomic<bool> m_pending{false};
  std::atomic<bool> m_blocked{false};
};

} // namespace Cindral
