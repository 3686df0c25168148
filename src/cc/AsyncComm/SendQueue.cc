#include "AsyncComm/SendQueue.h"

#include "Common/Error.h"

#include <algorithm>

namespace Cindral {

SendQueue::~SendQueue() {
  drop(Error::COMM_BROKEN_CONNECTION);
}

void SendQueue::push(const CommBufPtr& cbp) {
  m_account.add(charge(*cbp));
  m_account.flight_started();
  m_queue.push_back(cbp);
}

size_t SendQueue::unsent_bytes(const CommBuf& cb) {
  size_t len = (cb.data.base + cb.data.size) - cb.data_ptr;
  if (cb.ext.base && cb.ext_ptr)
    len += (cb.ext.base + cb.ext.size) - cb.ext_ptr;
  return len;
}

int SendQueue::gather(struct iovec* vec, int max, size_t& bytes) const {
  int count = 0;
  bytes = 0;
  for (const CommBufPtr& cbp : m_queue) {
    if (count + 2 > max)
      break;
    size_t data_remaining = (cbp->data.base + cbp->data.size) - cbp->data_ptr;
    if (data_remaining > 0)
      vec[count++] = {cbp->data_ptr, data_remaining};
    if (cbp->ext.base && cbp->ext_ptr) {
      size_t ext_remaining = (cbp->ext.base + cbp->ext.size) - cbp->ext_ptr;
      if (ext_remaining > 0)
        vec[count++] = {const_cast<uint8_t*>(cbp->ext_ptr), ext_remaining};
    }
    bytes += unsent_bytes(*cbp);
  }
  return count;
}

void SendQueue::advance(size_t written) {
  while (!m_queue.empty()) {
    CommBuf& cb = *m_queue.front();
    size_t left = unsent_bytes(cb);
    if (written < left) {
      size_t data_remaining = (cb.data.base + cb.data.size) - cb.data_ptr;
      size_t from_data = std::min(written, data_remaining);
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
  m_account.flight_done(charge(*cbp));
}

} // namespace Cindral
