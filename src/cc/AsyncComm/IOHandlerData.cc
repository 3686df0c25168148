#include "AsyncComm/IOHandlerData.h"

#include "AsyncComm/CommHeader.h"
#include "AsyncComm/HandlerMap.h"
#include "AsyncComm/ReactorFactory.h"
#include "AsyncComm/ReactorRunner.h"
#include "AsyncComm/ReceiveBudget.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/Logger.h"
#include "Common/Time.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <arpa/inet.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

// A log line that only the messaging layer's verbose flag asks for.
#define COMM_VERBOSE_LOGF(_level_, ...)                                                            \
  do {                                                                                             \
    if (ReactorFactory::verbose)                                                                   \
      CINDRAL_LOGF_(::Cindral::Logger::Priority::_level_, __VA_ARGS__);                            \
  } while (0)

namespace Cindral {

uint32_t IOHandlerData::ms_max_message_size = 1024u * 1024u * 1024u;
size_t IOHandlerData::ms_max_in_flight = 64u << 20;
uint32_t IOHandlerData::ms_stall_timeout_ms = 600000;

namespace {

constexpr size_t FIXED_HEADER_LENGTH = 38;

/// The reactor thread's read buffer: small messages are cut out of it.
constexpr size_t READ_BUFFER_SIZE = 64 << 10;
/// Payloads up to this size get their whole buffer when their header arrives.
constexpr size_t SMALL_PAYLOAD = 64 << 10;
/// A payload of at least this size is read straight into its buffer.
constexpr size_t DIRECT_READ = 16 << 10;
/// The first buffer of a larger payload, and the most its buffer grows by at once.
constexpr size_t FIRST_STEP = 2 << 20;
constexpr size_t MAX_STEP = 64 << 20;
/// A payload buffer that grows past this size becomes a mapping of its own, which grows without
/// a copy and goes back to the system as soon as its message is gone.
constexpr size_t MAPPED_PAYLOAD = FIRST_STEP;
/// Writes gather at most this many pieces.
constexpr int MAX_PIECES = 64;

uint8_t* read_buffer() {
  thread_local std::unique_ptr<uint8_t[]> buffer(new uint8_t[READ_BUFFER_SIZE]);
  return buffer.get();
}

uint8_t* allocate(size_t len, uint16_t alignment) {
  if (alignment == 0)
    return new (std::nothrow) uint8_t[len ? len : 1];
  void* buf = nullptr;
  if (posix_memalign(&buf, alignment, len ? len : alignment) != 0)
    return nullptr;
  return static_cast<uint8_t*>(buf);
}

/// Releases a payload buffer by the way it was made: mapped (with that length), aligned or not.
void release(uint8_t* payload, bool aligned, size_t mapped) {
  if (mapped)
    munmap(payload, mapped);
  else if (aligned)
    free(payload);
  else
    delete[] payload;
}

/// The bytes of a queued message still to be written.
size_t unsent_bytes(const CommBuf& cb) {
  size_t len = (cb.data.base + cb.data.size) - cb.data_ptr;
  if (cb.ext.base && cb.ext_ptr)
    len += (cb.ext.base + cb.ext.size) - cb.ext_ptr;
  return len;
}

int64_t monotonic_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

IOHandlerData::IOHandlerData(int sd, const InetAddr& addr, const DispatchHandlerPtr& dhp,
                             bool connected)
    : IOHandler(sd, dhp), m_connected(connected), m_outgoing(!connected),
      m_message_header_ptr(m_message_header), m_message_header_remaining(FIXED_HEADER_LENGTH),
      m_flow(std::make_shared<FlowControl>(this, ms_max_in_flight)) {
  m_addr = addr;
}

IOHandlerData::~IOHandlerData() {
  m_flow->detach();
  if (m_progress_watched)
    m_reactor->unwatch_progress(this);
  // Answers that never left whole are reported to the senders that asked.
  int error = get_error() ? get_error() : Error::COMM_BROKEN_CONNECTION;
  for (CommBufPtr& cbp : m_send_queue)
    cbp->set_unsent(error);
  m_send_queue.clear();
  m_deferred.clear();
  m_event.reset();
  release_payload();
}

bool IOHandlerData::handle(uint32_t events, time_t arrival_time) {
  CINDRAL_EXPECT((events & EVENT_NVAL) == 0);
  try {
    // Write readiness matters while connecting, while a thread writes, and while messages
    // wait for room in the socket; the writer's flag is read first, as it clears it last.
    if ((events & EVENT_OUT) &&
        (!m_connected || m_writing.load() || (m_poll_interest.load() & POLL_WRITE))) {
      if (handle_write_readiness()) {
        handle_disconnect();
        return true;
      }
    }

    bool readable = (events & EVENT_IN) != 0;
    if (m_read_blocked && !m_flow->blocked()) {
      // Room came back: what was read and held back goes on, then reading.
      m_read_blocked = false;
      readable = true;
    }
    if (readable && !m_read_blocked) {
      bool eof = false;
      int error = read_messages(arrival_time, eof);
      if (error) {
        if (error == ECONNREFUSED)
          set_error(Error::COMM_CONNECT_ERROR);
        else
          COMM_VERBOSE_LOGF(INFO, "socket read(%d, len=%d) failure : %s", m_sd,
                            (int)(m_got_header ? m_message_remaining : m_message_header_remaining),
                            strerror(error));
        handle_disconnect();
        return true;
      }
      // Under edge-triggered epoll the end of the stream is reported by the hang-up bits.
      if (eof && !ReactorFactory::edge_triggered()) {
        CINDRAL_DEBUGF("Received EOF on descriptor %d (%s:%d)", m_sd, inet_ntoa(m_addr.sin_addr),
                       (int)ntohs(m_addr.sin_port));
        handle_disconnect();
        return true;
      }
    }
    return handle_hangup(events);
  } catch (Exception& e) {
    if (ReactorFactory::verbose)
      CINDRAL_ERROR_OUT << e << CINDRAL_END;
  } catch (std::exception& e) {
    CINDRAL_ERRORF("Connection to %s closed: %s", InetAddr::format(m_addr).c_str(), e.what());
  }
  handle_disconnect();
  return true;
}

bool IOHandlerData::handle_hangup(uint32_t events) {
  const char* addr = inet_ntoa(m_addr.sin_addr);
  int port = ntohs(m_addr.sin_port);
  if (events & EVENT_RDHUP) {
    CINDRAL_DEBUGF("Received POLLRDHUP on descriptor %d (%s:%d)", m_sd, addr, port);
  } else if (events & EVENT_ERR) {
    COMM_VERBOSE_LOGF(INFO, "Received %sERR on descriptor %d (%s:%d)", event_prefix(), m_sd, addr,
                      port);
  } else if (events & EVENT_HUP) {
    CINDRAL_DEBUGF("Received %sHUP on descriptor %d (%s:%d)", event_prefix(), m_sd, addr, port);
  } else {
    return false;
  }
  handle_disconnect();
  return true;
}

int IOHandlerData::read_messages(time_t arrival_time, bool& eof) {
  for (;;) {
    if (!deliver_deferred() || m_flow->over_limit()) {
      if (stop_reading())
        break;
      continue;
    }
    if (m_read_interest_off)
      resume_reading();

    // Where the bytes go: the reactor thread's buffer, or straight into the header or the
    // payload of the message being read, followed by the start of the next message.
    struct iovec vec[2];
    int count = 1;
    uint8_t* buffer = nullptr;
    bool to_header = false;
    size_t payload_part = 0;
    if (!m_got_header) {
      if (m_large_stream) {
        vec[0] = {m_message_header_ptr, m_message_header_remaining};
        to_header = true;
      } else {
        buffer = read_buffer();
        vec[0] = {buffer, READ_BUFFER_SIZE};
      }
    } else {
      if (m_message_ptr == m_message + m_message_capacity && !grow_payload()) {
        // The receive budget wakes this connection when room is given back.
        pause_reading();
        break;
      }
      payload_part =
          std::min(m_message_remaining, (size_t)(m_message + m_message_capacity - m_message_ptr));
      vec[0] = {m_message_ptr, payload_part};
      if (payload_part == m_message_remaining) {
        count = 2;
        if (m_large_stream) {
          vec[1] = {m_message_header, FIXED_HEADER_LENGTH};
          to_header = true;
        } else {
          buffer = read_buffer();
          vec[1] = {buffer, READ_BUFFER_SIZE};
        }
      }
    }
    size_t asked = vec[0].iov_len + (count == 2 ? vec[1].iov_len : 0);

    // Sequentially consistent, with send_message's store of m_send_pending before its load of
    // m_reading: of a sender and this thread, at least one sees the other's flag, so a message
    // queued during the read is never left unwritten.
    m_reading.store(true);
    ssize_t n = ::readv(m_sd, vec, count);
    int read_errno = errno;
    m_reading.store(false);
    if (m_send_pending.load() && write_pending() != Error::OK)
      return EPIPE;
    errno = read_errno;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        break;
      return errno;
    }
    if (n == 0) {
      eof = true;
      break;
    }
    m_progress_ms.store(monotonic_ms(), std::memory_order_relaxed);

    size_t rest = n;
    if (payload_part > 0) {
      size_t take = std::min(rest, payload_part);
      m_message_ptr += take;
      m_message_remaining -= take;
      rest -= take;
      if (m_message_remaining == 0)
        handle_message_body();
    }
    if (rest > 0) {
      if (to_header) {
        m_message_header_ptr += rest;
        m_message_header_remaining -= rest;
        if (m_message_header_remaining == 0 && handle_message_header(arrival_time, 0) &&
            m_message_remaining == 0)
          handle_message_body();
      } else {
        parse(buffer, rest, arrival_time);
      }
    }
    // A short read drained the socket; new bytes will be reported. Requests held back for room
    // are seen to first.
    if (static_cast<size_t>(n) < asked && m_deferred.empty())
      break;
  }

  if (message_incomplete() != m_progress_watched) {
    m_progress_watched = !m_progress_watched;
    if (m_progress_watched)
      m_reactor->watch_progress(this);
    else
      m_reactor->unwatch_progress(this);
  }
  return 0;
}

void IOHandlerData::parse(const uint8_t* data, size_t len, time_t arrival_time) {
  // Moves what fits of the bytes at hand to a cursor that still wants `wanted` bytes.
  auto take = [&](uint8_t*& cursor, size_t& wanted) {
    size_t n = std::min(len, wanted);
    memcpy(cursor, data, n);
    cursor += n;
    wanted -= n;
    data += n;
    len -= n;
  };
  for (;;) {
    if (!m_got_header) {
      if (len == 0)
        return;
      take(m_message_header_ptr, m_message_header_remaining);
      if (m_message_header_remaining > 0 || !handle_message_header(arrival_time, len))
        continue;
    }
    if (m_message_remaining > 0) {
      if (len == 0)
        return;
      take(m_message_ptr, m_message_remaining);
      if (m_message_remaining > 0)
        return;
    }
    handle_message_body();
  }
}

bool IOHandlerData::handle_message_header(time_t arrival_time, size_t in_hand) {
  size_t header_len = m_message_header[1];
  size_t have = m_message_header_ptr - m_message_header;

  if (header_len < FIXED_HEADER_LENGTH || header_len > sizeof(m_message_header))
    CINDRAL_THROWF(Error::COMM_BAD_HEADER, "Header length %d out of range [%d..%d]",
                   (int)header_len, (int)FIXED_HEADER_LENGTH, (int)sizeof(m_message_header));

  if (have < header_len) {
    m_message_header_remaining = header_len - have;
    return false;
  }

  m_event = std::make_shared<Event>(Event::MESSAGE, m_addr);
  const uint8_t* p = m_message_header;
  size_t remaining = header_len;
  m_event->header.decode(&p, &remaining);
  CommHeader& header = m_event->header;

  if (header.total_len < header_len || header.total_len > ms_max_message_size)
    CINDRAL_THROWF(Error::COMM_BAD_HEADER, "Total length %u out of range [%d..%u]",
                   (unsigned)header.total_len, (int)header_len, (unsigned)ms_max_message_size);
  if (header.alignment > 0) {
    uint16_t alignment = header.alignment;
    if ((alignment & (alignment - 1)) != 0 || alignment < sizeof(void*) ||
        alignment > MAX_ALIGNMENT)
      CINDRAL_THROWF(Error::COMM_BAD_HEADER, "Bad payload alignment %d", (int)alignment);
  }

  m_event->group_id = header.gid;
  m_event->arrival_time = arrival_time;

  size_t len = header.total_len - header_len;
  allocate_payload(len, header.alignment, std::min(len, in_hand));
  m_large_stream = len >= DIRECT_READ;
  m_message_header_remaining = 0;
  m_got_header = true;
  return true;
}

void IOHandlerData::allocate_payload(size_t len, uint16_t alignment, size_t in_hand) {
  size_t capacity = len;
  if (len > SMALL_PAYLOAD) {
    // A large message takes its room in the receive budget whole, or waits for it holding only
    // what has arrived already, so that messages never hold part of the budget each while waiting
    // for more. Its buffer grows as its bytes come, never from the announced length alone.
    m_budget_wait = !ReceiveBudget::reserve(len, 0);
    if (m_budget_wait) {
      capacity = std::min(len, std::max(SMALL_PAYLOAD, in_hand));
      ReceiveBudget::hold(capacity);
      m_message_charge = capacity;
    } else {
      capacity = std::min(len, std::max(FIRST_STEP, in_hand));
      m_message_charge = len;
    }
  }
  m_message = allocate(capacity, alignment);
  if (m_message == nullptr)
    CINDRAL_THROWF(Error::COMM_BAD_HEADER, "Unable to allocate %u-byte payload", (unsigned)len);
  m_message_aligned = alignment != 0;
  m_message_alignment = alignment;
  m_message_capacity = capacity;
  m_message_ptr = m_message;
  m_message_remaining = len;
}

bool IOHandlerData::grow_payload() {
  size_t filled = m_message_ptr - m_message;
  size_t len = filled + m_message_remaining;
  if (m_budget_wait) {
    if (!ReceiveBudget::reserve(len, m_message_charge, m_flow))
      return false;
    m_message_charge = len;
    m_budget_wait = false;
  }
  size_t capacity = std::min(len, m_message_capacity + std::min(m_message_capacity, MAX_STEP));
  void* grown;
  if (m_message_mapped) {
    grown = mremap(m_message, m_message_mapped, capacity, MREMAP_MAYMOVE);
  } else if (capacity > MAPPED_PAYLOAD) {
    grown = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown != MAP_FAILED) {
      memcpy(grown, m_message, filled);
      release(m_message, m_message_aligned, 0);
    }
  } else {
    grown = allocate(capacity, m_message_alignment);
    if (grown != nullptr) {
      memcpy(grown, m_message, filled);
      release(m_message, m_message_aligned, 0);
    }
  }
  if (grown == nullptr || grown == MAP_FAILED)
    CINDRAL_THROWF(Error::COMM_BAD_HEADER, "Unable to allocate %u-byte payload", (unsigned)len);
  if (m_message_mapped || capacity > MAPPED_PAYLOAD)
    m_message_mapped = capacity;
  m_message = static_cast<uint8_t*>(grown);
  m_message_capacity = capacity;
  m_message_ptr = m_message + filled;
  return true;
}

void IOHandlerData::release_payload() {
  if (m_message)
    release(m_message, m_message_aligned, m_message_mapped);
  if (m_message_charge)
    ReceiveBudget::release(m_message_charge, !m_budget_wait);
  m_message = nullptr;
  m_message_charge = 0;
  m_budget_wait = false;
}

void IOHandlerData::reset_incoming_message() {
  m_event.reset();
  m_got_header = false;
  m_message_header_ptr = m_message_header;
  m_message_header_remaining = FIXED_HEADER_LENGTH;
  release_payload();
  m_message_ptr = nullptr;
  m_message_remaining = 0;
  m_message_capacity = 0;
  m_message_aligned = false;
  m_message_alignment = 0;
  m_message_mapped = 0;
}

void IOHandlerData::handle_message_body() {
  CommHeader& header = m_event->header;
  size_t payload_len = header.total_len - header.header_len;
  DispatchHandler* dh = nullptr;

  if (header.flags & CommHeader::FLAG_PROXY_MAP_UPDATE) {
    // Only the proxy master may rename or retire connections, and only over a
    // connection this process opened to it.
    if (m_outgoing && !ReactorFactory::proxy_master)
      ReactorRunner::handler_map->update_proxy_map(reinterpret_cast<const char*>(m_message),
                                                   payload_len);
    else
      CINDRAL_WARNF("Proxy map update from %s dropped", InetAddr::format(m_addr).c_str());
    reset_incoming_message();
    return;
  }

  bool request = (header.flags & CommHeader::FLAG_REQUEST) != 0;
  if (!request) {
    if (header.id == 0 || !m_reactor->remove_request(header.id, this, dh)) {
      if ((header.flags & CommHeader::FLAG_IGNORE_RESPONSE) == 0)
        COMM_VERBOSE_LOGF(WARN,
                          "Received response for non-pending event (id=%d,version=%d,total_len=%d)",
                          (int)header.id, (int)header.version, (int)header.total_len);
      reset_incoming_message();
      return;
    }
  }

  EventPtr event = m_event;
  event->payload = m_message;
  event->payload_len = payload_len;
  event->payload_aligned = m_message_aligned;
  event->payload_mapped = m_message_mapped;
  m_message = nullptr;
  if (m_has_proxy.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_proxy.empty())
      event->set_proxy(m_proxy.c_str());
  }
  reset_incoming_message();

  if (!request) {
    deliver_event(event, dh);
    return;
  }
  // A request whose answer does not fit waits, and so does every request behind it.
  size_t promise = m_dispatch_handler ? m_dispatch_handler->expected_response_size(*event) : 0;
  if (!m_deferred.empty() || !m_flow->try_reserve(promise)) {
    m_deferred.emplace_back(std::move(event), promise);
    return;
  }
  hand_on(event, promise);
}

void IOHandlerData::hand_on(EventPtr& event, size_t promise) {
  if (promise)
    event->hold_promise(m_flow, promise);
  deliver_event(event);
}

bool IOHandlerData::deliver_deferred() {
  while (!m_deferred.empty()) {
    if (!m_flow->try_reserve(m_deferred.front().second))
      return false;
    auto [event, promise] = std::move(m_deferred.front());
    m_deferred.pop_front();
    hand_on(event, promise);
  }
  return true;
}

bool IOHandlerData::stop_reading() {
  // Resume once the first held-back request fits, or, when none waits, once half the bound is
  // free again.
  size_t limit = m_flow->limit();
  size_t resume_at = limit / 2;
  if (!m_deferred.empty()) {
    size_t promise = m_deferred.front().second;
    resume_at = promise >= limit ? 0 : std::min(resume_at, limit - promise);
  }
  if (!m_flow->block(resume_at))
    return false;
  pause_reading();
  return true;
}

void IOHandlerData::pause_reading() {
  m_read_blocked = true;
  if (!m_read_interest_off) {
    std::lock_guard<std::mutex> lock(m_mutex);
    remove_poll_interest(POLL_READ);
    m_read_interest_off = true;
  }
}

void IOHandlerData::resume_reading() {
  std::lock_guard<std::mutex> lock(m_mutex);
  add_poll_interest(POLL_READ);
  m_read_interest_off = false;
}

bool IOHandlerData::stalled(int64_t now_ms) const {
  return message_incomplete() &&
         now_ms - m_progress_ms.load(std::memory_order_relaxed) > (int64_t)ms_stall_timeout_ms;
}

void IOHandlerData::handle_disconnect() {
  ReactorRunner::handler_map->decomission_handler(this);
}

void IOHandlerData::disconnect() {
  EventPtr event = std::make_shared<Event>(Event::DISCONNECT, m_addr, get_error());
  if (!m_proxy.empty())
    event->set_proxy(m_proxy.c_str());
  deliver_event(event);
}

int IOHandlerData::write_pending() {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_writing || m_send_queue.empty() || !m_connected)
    return Error::OK;
  int error = write_queue(lock);
  if (error != Error::OK) {
    CINDRAL_DEBUGF("error flushing send queue");
    set_error(error);
  }
  return error;
}

int IOHandlerData::write_queue(std::unique_lock<std::mutex>& lock) {
  m_writing = true;
  m_send_pending.store(false);
  size_t written_total = 0;
  int error = Error::OK;
  for (;;) {
    struct iovec vec[MAX_PIECES];
    int count = 0;
    size_t requested = 0;
    for (const CommBufPtr& cbp : m_send_queue) {
      if (count + 2 > MAX_PIECES)
        break;
      size_t data_remaining = (cbp->data.base + cbp->data.size) - cbp->data_ptr;
      if (data_remaining > 0)
        vec[count++] = {cbp->data_ptr, data_remaining};
      if (cbp->ext.base && cbp->ext_ptr) {
        size_t ext_remaining = (cbp->ext.base + cbp->ext.size) - cbp->ext_ptr;
        if (ext_remaining > 0)
          vec[count++] = {const_cast<uint8_t*>(cbp->ext_ptr), ext_remaining};
      }
      requested += unsent_bytes(*cbp);
    }

    ssize_t n = 0;
    int write_errno = 0;
    if (requested > 0) {
      m_out_ready = false;
      lock.unlock();
      while ((n = ::writev(m_sd, vec, count)) < 0 && errno == EINTR)
        ;
      write_errno = errno;
      lock.lock();
    }
    if (n < 0 && (write_errno == EAGAIN || write_errno == EWOULDBLOCK)) {
      // Room may have come while the mutex was free: the reactor thread saw it and left it to us.
      if (m_out_ready)
        continue;
      if (!(m_poll_interest & POLL_WRITE) && (error = add_poll_interest(POLL_WRITE)) != Error::OK)
        COMM_VERBOSE_LOGF(ERROR, "Adding Write interest failed; error=%u", (unsigned)error);
      break;
    }
    if (n < 0 || (n == 0 && requested > 0)) {
      COMM_VERBOSE_LOGF(WARN, "FileUtils::writev(%d, len=%d) failed : %s", m_sd, (int)requested,
                        n == 0 ? "wrote nothing" : strerror(write_errno));
      error = Error::COMM_BROKEN_CONNECTION;
      break;
    }

    // Whole messages leave the queue; the first one not written whole keeps its place with its
    // cursors advanced, inside the second buffer too.
    size_t written = n;
    written_total += written;
    while (!m_send_queue.empty()) {
      CommBuf& cb = *m_send_queue.front();
      size_t left = unsent_bytes(cb);
      if (written >= left) {
        written -= left;
        m_send_queue.front()->set_written();
        m_send_queue.pop_front();
        continue;
      }
      size_t data_remaining = (cb.data.base + cb.data.size) - cb.data_ptr;
      size_t from_data = std::min(written, data_remaining);
      cb.data_ptr += from_data;
      if (written > from_data)
        cb.ext_ptr += written - from_data;
      break;
    }
    if (m_send_queue.empty()) {
      if ((m_poll_interest & POLL_WRITE) && (error = remove_poll_interest(POLL_WRITE)) != Error::OK)
        COMM_VERBOSE_LOGF(INFO, "Removing Write interest failed; error=%u", (unsigned)error);
      break;
    }
  }
  m_writing = false;
  if (written_total && m_flow->release(written_total))
    wake();
  return error;
}

int IOHandlerData::send_message(CommBufPtr& cbp, uint32_t timeout_ms, DispatchHandler* dh) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_decomissioned)
    return Error::COMM_NOT_CONNECTED;

  uint32_t id = cbp->header.id;
  bool registered = dh && id != 0 && (cbp->header.flags & CommHeader::FLAG_REQUEST);
  if (registered) {
    boost::xtime expire;
    boost::xtime_get(&expire, boost::TIME_UTC_);
    xtime_add_millis(expire, timeout_ms);
    m_reactor->add_request(id, this, dh, expire);
  }

  m_flow->reserve(unsent_bytes(*cbp));
  m_send_queue.push_back(cbp);

  // Not yet connected: write readiness completes the connection and sends the queue. Someone
  // writing now takes this message along.
  int error = Error::OK;
  if (!m_connected) {
    if (!(m_poll_interest & POLL_WRITE) && (error = add_poll_interest(POLL_WRITE)) != Error::OK)
      COMM_VERBOSE_LOGF(ERROR, "Adding Write interest failed; error=%u", (unsigned)error);
  } else if (!m_writing) {
    // While the reactor thread reads from the socket a write would wait for the socket's lock;
    // the message is left to that thread, which writes what is pending when its read returns.
    // Sequentially consistent: see the read loop.
    m_send_pending.store(true);
    if (!m_reading.load())
      error = write_queue(lock);
  }
  if (error == Error::OK)
    return Error::OK;

  set_error(error);
  if (registered) {
    DispatchHandler* ignored;
    m_reactor->remove_request(id, this, ignored);
  }
  if (error == Error::COMM_BROKEN_CONNECTION) {
    COMM_VERBOSE_LOGF(WARN, "Problem flushing send queue - %s", Error::get_text(error));
    lock.unlock();
    ReactorRunner::handler_map->decomission_handler(this);
  }
  return error;
}

bool IOHandlerData::handle_write_readiness() {
  std::unique_lock<std::mutex> lock(m_mutex);
  bool just_established = false;

  if (!m_connected) {
    int sockerr = 0;
    socklen_t len = sizeof(sockerr);
    if (getsockopt(m_sd, SOL_SOCKET, SO_ERROR, &sockerr, &len) < 0) {
      COMM_VERBOSE_LOGF(INFO, "getsockopt(SO_ERROR) failed - %s", strerror(errno));
      sockerr = 0;
    }
    if (sockerr != 0) {
      COMM_VERBOSE_LOGF(INFO, "connect() completion error - %s", strerror(sockerr));
      set_error(Error::COMM_CONNECT_ERROR);
      return true;
    }
    int bufsize = 131072;
    if (setsockopt(m_sd, SOL_SOCKET, SO_SNDBUF, &bufsize, sizeof(bufsize)) < 0)
      COMM_VERBOSE_LOGF(INFO, "setsockopt(SO_SNDBUF) failed - %s", strerror(errno));
    if (setsockopt(m_sd, SOL_SOCKET, SO_RCVBUF, &bufsize, sizeof(bufsize)) < 0)
      COMM_VERBOSE_LOGF(INFO, "setsockopt(SO_RCVBUF) failed - %s", strerror(errno));
    int one = 1;
    if (setsockopt(m_sd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one)) < 0)
      COMM_VERBOSE_LOGF(ERROR, "setsockopt(SO_KEEPALIVE) failure: %s", strerror(errno));
    socklen_t alen = sizeof(sockaddr_in);
    if (getsockname(m_sd, reinterpret_cast<sockaddr*>(&m_local_addr), &alen) < 0) {
      COMM_VERBOSE_LOGF(INFO, "getsockname(%d) failed - %s", m_sd, strerror(errno));
      return true;
    }
    m_connected = true;
    just_established = true;
  }

  if (m_writing) {
    // The thread writing now tries again if the socket had filled up.
    m_out_ready = true;
  } else if (!m_send_queue.empty()) {
    int error = write_queue(lock);
    if (error != Error::OK) {
      CINDRAL_DEBUGF("error flushing send queue");
      set_error(error);
      return true;
    }
  } else if (m_poll_interest & POLL_WRITE) {
    int error = remove_poll_interest(POLL_WRITE);
    if (error != Error::OK) {
      set_error(error);
      return true;
    }
  }

  if (just_established) {
    String proxy = m_proxy;
    lock.unlock();
    if (ReactorFactory::proxy_master) {
      int error = ReactorRunner::handler_map->propagate_proxy_map(this);
      if (error != Error::OK) {
        COMM_VERBOSE_LOGF(ERROR, "Problem sending proxy map to %s - %s",
                          InetAddr::format(m_addr).c_str(), Error::get_text(error));
        return true;
      }
    }
    EventPtr event = std::make_shared<Event>(Event::CONNECTION_ESTABLISHED, m_addr, Error::OK);
    if (!proxy.empty())
      event->set_proxy(proxy.c_str());
    deliver_event(event);
  }
  return false;
}

} // namespace Cindral
