#include "AsyncComm/MessageWriter.h"

#include "AsyncComm/MemoryAccount.h"
#include "AsyncComm/ReactorFactory.h"
#include "Common/Error.h"
#include "Common/Logger.h"

#include <cerrno>
#include <cstring>

namespace Cindral {

std::atomic<uint64_t> MessageWriter::ms_left_to_reader{0};

namespace {

/// Writes gather at most this many pieces.
constexpr int MAX_PIECES = 64;

} // namespace

MessageWriter::MessageWriter(std::mutex& mutex, Socket& socket, MemoryAccount& account)
    : m_mutex(mutex), m_socket(socket), m_account(account), m_queue(account) {}

int MessageWriter::send(const CommBufPtr& cbp, std::unique_lock<std::mutex>& lock) {
  m_queue.push(cbp);
  // Someone writing now takes this message along.
  if (m_writing)
    return Error::OK;
  // Sequentially consistent, with the reader's store of m_reading before its load of m_pending:
  // of a sender and the reactor thread, at least one sees the other's flag, so a message queued
  // during a read is never left unwritten.
  m_pending.store(true);
  if (!m_reading.load())
    return write(lock);
  ms_left_to_reader.fetch_add(1, std::memory_order_relaxed);
  return Error::OK;
}

int MessageWriter::end_read() {
  m_reading.store(false);
  if (!m_pending.load())
    return Error::OK;
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_writing || m_queue.empty())
    return Error::OK;
  return write(lock);
}

int MessageWriter::writable(std::unique_lock<std::mutex>& lock) {
  if (m_writing) {
    // The thread writing now tries again if the socket had filled up.
    m_out_ready = true;
    return Error::OK;
  }
  if (!m_queue.empty())
    return write(lock);
  return m_socket.want_write(false);
}

int MessageWriter::write(std::unique_lock<std::mutex>& lock) {
  m_writing = true;
  m_pending.store(false);
  int error = Error::OK;
  for (;;) {
    struct iovec vec[MAX_PIECES];
    size_t requested = 0;
    int count = m_queue.gather(vec, MAX_PIECES, requested);

    ssize_t n = 0;
    int write_errno = 0;
    if (requested > 0) {
      m_out_ready = false;
      lock.unlock();
      while ((n = m_socket.write(vec, count)) < 0 && errno == EINTR)
        ;
      write_errno = errno;
      lock.lock();
    }
    if (n < 0 && (write_errno == EAGAIN || write_errno == EWOULDBLOCK)) {
      // Room may have come while the mutex was free: the reactor thread saw it and left it to us.
      if (m_out_ready)
        continue;
      if ((error = m_socket.want_write(true)) != Error::OK && ReactorFactory::verbose)
        CINDRAL_ERRORF("Adding Write interest failed; error=%u", (unsigned)error);
      set_blocked(true, MemoryPool::monotonic_ms());
      break;
    }
    if (n < 0 || (n == 0 && requested > 0)) {
      if (ReactorFactory::verbose)
        CINDRAL_WARNF("FileUtils::writev(%d, len=%d) failed : %s", m_socket.descriptor(),
                      (int)requested, n == 0 ? "wrote nothing" : strerror(write_errno));
      error = Error::COMM_BROKEN_CONNECTION;
      break;
    }

    m_queue.advance(n);
    m_account.peer_moved(n);
    if (m_blocked)
      m_clock.moved(n, STALL_STEP, MemoryPool::monotonic_ms());
    if (m_queue.empty()) {
      set_blocked(false, 0);
      if ((error = m_socket.want_write(false)) != Error::OK && ReactorFactory::verbose)
        CINDRAL_INFOF("Removing Write interest failed; error=%u", (unsigned)error);
      break;
    }
  }
  m_writing = false;
  return error;
}

void MessageWriter::set_blocked(bool blocked, int64_t now) {
  if (blocked == m_blocked)
    return;
  m_blocked = blocked;
  m_account.set_waits_on_peer(MemoryAccount::OUTGOING, blocked);
  if (blocked) {
    // The answers now wait for the peer: its progress is watched from here.
    m_clock.restart(now);
    m_socket.blocked();
  } else {
    m_clock.stop();
  }
}

} // namespace Cindral
