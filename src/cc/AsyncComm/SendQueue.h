#pragma once

#include "AsyncComm/CommBuf.h"
#include "AsyncComm/MemoryAccount.h"

#include <cstddef>
#include <deque>

#include <sys/uio.h>

namespace Cindral {

/// The messages one connection has to send, in order; the first may be part written. Each
/// message is charged to the connection's account, with its records, from the moment it is
/// queued until it has left whole or is dropped. Not thread-safe: its connection guards it.
class SendQueue {
public:
  explicit SendQueue(MemoryAccount& account) : m_account(account) {}
  SendQueue(const SendQueue&) = delete;
  SendQueue& operator=(const SendQueue&) = delete;
  ~SendQueue();

  void push(const CommBufPtr& cbp);
  bool empty() const { return m_queue.empty(); }

  /// Gathers the unsent pieces of the first messages into `vec`, at most `max` pieces, and
  /// returns the number of pieces; `bytes` is what they hold.
  int gather(struct iovec* vec, int max, size_t& bytes) const;

  /// `written` bytes have left: whole messages leave the queue, and the first one not written
  /// whole keeps its place with its cursors advanced (inside its second buffer too).
  void advance(size_t written);

  /// Drops every message, each unsent after `error` (see CommBuf::set_unsent).
  void drop(int error);

private:
  /// The bytes of a message's two buffers still to be written.
  static size_t data_left(const CommBuf& cb) { return (cb.data.base + cb.data.size) - cb.data_ptr; }
  static size_t ext_left(const CommBuf& cb) {
    return cb.ext.base && cb.ext_ptr ? (cb.ext.base + cb.ext.size) - cb.ext_ptr : 0;
  }
  /// What a queued message holds: its object, its buffers and its place in the queue.
  static size_t charge(const CommBuf& cb) {
    return sizeof(CommBuf) + cb.data.size + cb.ext.size + MemoryAccount::ANSWER_OVERHEAD;
  }
  void pop();

  std::deque<CommBufPtr> m_queue;
  MemoryAccount& m_account;
};

} // namespace Cindral
