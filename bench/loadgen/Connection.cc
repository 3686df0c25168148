/*
 * Drives a non-blocking loopback TCP connection for a client that keeps several requests in
 * flight. A request takes a slot from acquire(), its byte ranges are queued by send() and flush()
 * writes them. receive() fills one buffer and next_answer() cuts answers out of it; find() maps an
 * answer's id back to its slot, which release() makes free again. The ranges between m_out_head
 * and m_out_tail are still unsent, and the bytes between m_in_start and m_in_end are still
 * unparsed.
 */
#include "Connection.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace Cindral::FsBroker::LoadGen {

namespace {

constexpr int CONNECT_WAIT_MS = 2000;

// Takes the reason from errno, so it must be called straight after the call that failed.
[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + strerror(errno));
}

} // namespace

Connection::Connection(size_t read_buffer, uint32_t slots, size_t prefix_bytes)
    : m_in(new uint8_t[read_buffer]), m_in_capacity(read_buffer), m_out(2 * size_t{slots}),
      m_slots(slots), m_generation(slots, 0), m_prefixes(new uint8_t[slots * prefix_bytes]),
      m_prefix_bytes(prefix_bytes) {
  if (slots == 0 || slots > 65536)
    throw std::invalid_argument("a connection has 1 to 65536 slots");
  m_free.reserve(slots);
  // Filled from the highest index down, because acquire() takes from the back: slot 0 goes out
  // first.
  for (uint32_t i = slots; i-- > 0;) {
    m_free.push_back(i);
    m_slots[i].prefix = m_prefixes.get() + i * prefix_bytes;
  }
}

Connection::~Connection() {
  close();
}

void Connection::close() {
  if (m_fd >= 0)
    ::close(m_fd);
  m_fd = -1;
}

int Connection::connect(uint16_t port, int attempts) {
  close();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int error = 0;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // The pause grows from 20 ms to 200 ms, so 50 attempts sleep 8.9 s in all.
    if (attempt > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(20 * attempt, 200)));
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
      return errno; // out of descriptors: trying again does not help
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    error = rc == 0 ? 0 : errno;
    // A non-blocking connect usually ends here. Writability only says that the attempt is over;
    // SO_ERROR tells whether it succeeded.
    if (error == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int n = poll(&p, 1, CONNECT_WAIT_MS);
      socklen_t len = sizeof error;
      if (n == 1)
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
      else
        error = n == 0 ? ETIMEDOUT : errno;
    }
    if (error == 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      m_fd = fd;
      return 0;
    }
    ::close(fd);
    // Only errors that may pass are tried again, each time with a new socket.
    if (error != ECONNREFUSED && error != ETIMEDOUT && error != EAGAIN && error != ECONNRESET &&
        error != EINTR)
      return error;
  }
  return error;
}

void Connection::adopt(int fd) {
  close();
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  m_fd = fd;
}

Connection::Slot* Connection::acquire() {
  if (m_free.empty())
    return nullptr;
  uint32_t index = m_free.back();
  m_free.pop_back();
  // The id is the slot's number with a generation above it that is never 0, so no id is 0 and
  // a late answer to a slot's earlier request is not taken for its current one.
  uint16_t& generation = m_generation[index];
  if (++generation == 0)
    generation = 1;
  Slot& slot = m_slots[index];
  slot.id = (uint32_t{generation} << 16) | index;
  ++m_in_flight;
  return &slot;
}

Connection::Slot* Connection::find(uint32_t id) {
  uint32_t index = id & 0xFFFF;
  // A free slot has id 0, so without the test for 0 an id of 0 would match slot 0 while it is
  // free.
  if (index >= m_slots.size() || m_slots[index].id != id || id == 0)
    return nullptr;
  return &m_slots[index];
}

// The slot must be in flight: its index is read from the id before the id is cleared.
void Connection::release(Slot& slot) {
  m_free.push_back(slot.id & 0xFFFF);
  slot.id = 0;
  --m_in_flight;
}

void Connection::send(const void* bytes, size_t size) {
  // At the end of the array the unsent ranges move to the front, and the array doubles only if
  // that gained no room.
  if (m_out_tail == m_out.size()) {
    std::copy(m_out.begin() + m_out_head, m_out.begin() + m_out_tail, m_out.begin());
    m_out_tail -= m_out_head;
    m_out_head = 0;
    if (m_out_tail == m_out.size())
      m_out.resize(m_out.size() * 2);
  }
  m_out[m_out_tail++] = {const_cast<void*>(bytes), size};
}

bool Connection::flush() {
  while (m_out_head != m_out_tail) {
    msghdr message{};
    message.msg_iov = &m_out[m_out_head];
    message.msg_iovlen = std::min<size_t>(m_out_tail - m_out_head, IOV_MAX);
    ssize_t n = sendmsg(m_fd, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return false;
      fail("send");
    }
    size_t left = static_cast<size_t>(n);
    // A write may end inside a range. With ranges of 24 and 100 bytes and 60 written, the first is
    // dropped and the second moves on by 36, leaving 64.
    while (left > 0) {
      iovec& head = m_out[m_out_head];
      if (left < head.iov_len) {
        head.iov_base = static_cast<uint8_t*>(head.iov_base) + left;
        head.iov_len -= left;
        break;
      }
      left -= head.iov_len;
      ++m_out_head;
    }
  }
  m_out_head = m_out_tail = 0;
  return true;
}

// Unparsed bytes move to the front when less than a quarter of the buffer is left behind them.
// Parse before calling this again: with no room, read() returns 0, which counts as the end of the
// stream.
size_t Connection::receive(bool& more) {
  more = false;
  if (m_in_start == m_in_end) {
    m_in_start = m_in_end = 0;
  } else if (m_in_capacity - m_in_end < m_in_capacity / 4) {
    memmove(m_in.get(), m_in.get() + m_in_start, m_in_end - m_in_start);
    m_in_end -= m_in_start;
    m_in_start = 0;
  }
  for (;;) {
    size_t room = m_in_capacity - m_in_end;
    ssize_t n = read(m_fd, m_in.get() + m_in_end, room);
    if (n > 0) {
      m_in_end += static_cast<size_t>(n);
      more = static_cast<size_t>(n) == room;
      return static_cast<size_t>(n);
    }
    if (n == 0)
      throw std::runtime_error("the server closed the connection");
    if (errno == EINTR)
      continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return 0;
    fail("receive");
  }
}

bool Connection::next_answer(AnswerParser& parser, Answer& answer) {
  for (;;) {
    size_t available = m_in_end - m_in_start;
    // Data bytes are dropped as they arrive, so they may exceed the buffer. With 4096 due and 1000
    // here, 3096 stay in m_skip and the held answer is returned once they have come.
    if (m_skip > 0) {
      size_t take = static_cast<size_t>(std::min<uint64_t>(m_skip, available));
      m_in_start += take;
      m_skip -= take;
      if (m_skip > 0)
        return false;
      answer = m_held;
      return true;
    }
    size_t used = parser.parse(m_in.get() + m_in_start, available, answer);
    if (used == 0) {
      if (available == m_in_capacity)
        throw std::runtime_error("an answer does not fit the receive buffer");
      return false;
    }
    m_in_start += used;
    if (answer.data == 0)
      return true;
    m_skip = answer.data;
    m_held = answer;
  }
}

void Connection::wait_for(short events, int timeout_ms) {
  pollfd p{m_fd, events, 0};
  for (;;) {
    int n = poll(&p, 1, timeout_ms);
    // An error or hang-up also ends the wait; the next read or write then reports it.
    if (n > 0)
      return;
    if (n == 0)
      throw std::runtime_error("no answer within " + std::to_string(timeout_ms / 1000) + " s");
    if (errno != EINTR)
      fail("poll");
  }
}

Answer Connection::await_answer(AnswerParser& parser, int timeout_ms) {
  while (!flush())
    wait_for(POLLOUT, timeout_ms);
  Answer answer;
  bool more;
  // Parsing comes before reading, since an earlier read may already have brought the whole answer.
  while (!next_answer(parser, answer)) {
    if (!receive(more))
      wait_for(POLLIN, timeout_ms);
  }
  return answer;
}

} // namespace Cindral::FsBroker::LoadGen
