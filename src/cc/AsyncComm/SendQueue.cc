/*
 * Queues a connection's outgoing messages and tracks how far the front one has been written. The
 * connection gathers pieces for a vectored write, which moves no cursor, then reports the bytes
 * that left through advance. The account must outlive the queue, because the destructor still
 * drops messages and settles their charges.
 */
#include "AsyncComm/SendQueue.h"

#include "Common/Error.h"

#include <algorithm>
#include <utility>

namespace Cindral {

SendQueue::~SendQueue() {
  drop(Error::COMM_BROKEN_CONNECTION);
}

void SendQueue::push(const CommBufPtr& cbp) {
  m_account.add(charge(*cbp));
  m_account.flight_started();
  m_queue.push_back(cbp);
}

int SendQueue::gather(struct iovec* vec, int max, size_t& bytes) const {
  int count = 0;
  bytes = 0;
  for (const CommBufPtr& cbp : m_queue) {
    // A message may go part of the way: advance() follows a write that ends anywhere.
    for (auto [base, left] : {std::pair<const uint8_t*, size_t>{cbp->data_ptr, data_left(*cbp)},
                              {cbp->ext_ptr, ext_left(*cbp)}}) {
      if (left == 0)
        continue;
      if (count == max)
        return count;
      vec[count++] = {const_cast<uint8_t*>(base), left};
      bytes += left;
    }
  }
  return count;
}

void SendQueue::advance(size_t written) {
  while (!m_queue.empty()) {
    CommBuf& cb = *m_queue.front();
    size_t data = data_left(cb);
    size_t left = data + ext_left(cb);
    // With 100 data and 50 ext bytes left, a write of 120 moves data_ptr by 100 and ext_ptr by 20;
    // a write of 150 completes the message and pops it.
    if (written < left) {
      size_t from_data = std::min(written, data);
      cb.data_ptr += from_data;
      if (written > from_data)
        cb.ext_ptr += written - from_data;
      return;
    }
    written -= left;
    cb.set_written();
    pop();
  }
}

void SendQueue::drop(int error) {
  while (!m_queue.empty()) {
    m_queue.front()->set_unsent(error);
    pop();
  }
}

void SendQueue::pop() {
  CommBufPtr cbp = std::move(m_queue.front());
  m_queue.pop_front();
  // The charge depends on buffer sizes, not on the cursors, so this gives back exactly what push
  // added even after partial writes.
  m_account.flight_done(charge(*cbp));
}

} // namespace Cindral
