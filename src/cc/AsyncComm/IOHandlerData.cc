#include "AsyncComm/IOHandlerData.h"

#include "AsyncComm/CommHeader.h"
#include "AsyncComm/HandlerMap.h"
#include "AsyncComm/ReactorFactory.h"
#include "AsyncComm/ReactorRunner.h"
#include "AsyncComm/SocketOptions.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/Logger.h"
#include "Common/Time.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <sys/ioctl.h>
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
uint32_t IOHandlerData::ms_stall_timeout_ms = 600000;
std::atomic<uint64_t> IOHandlerData::ms_left_to_reader{0};

namespace {

constexpr size_t FIXED_HEADER_LENGTH = 38;

/// A payload of at least this size is read straight into its buffer.
constexpr size_t DIRECT_READ = 16 << 10;
/// What a message or the answers must advance by, at least, within the stall time-out.
constexpr size_t STALL_STEP = 64 << 10;
/// Writes gather at most this many pieces.
constexpr int MAX_PIECES = 64;

uint8_t* read_buffer() {
  thread_local std::unique_ptr<uint8_t[]> buffer(new uint8_t[MemoryAccount::READ_BUFFER_SIZE]);
  return buffer.get();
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
      m_account(std::make_shared<MemoryAccount>(this)), m_message_header_ptr(m_message_header),
      m_message_header_remaining(FIXED_HEADER_LENGTH), m_send_queue(*m_account) {
  m_addr = addr;
}

IOHandlerData::~IOHandlerData() {
  m_account->detach();
  if (is_watched())
    m_reactor->unwatch_progress(this);
  // Answers that never left whole are reported to the senders that asked.
  m_send_queue.drop(get_error() ? get_error() : Error::COMM_BROKEN_CONNECTION);
  m_held_back.reset();
  reset_incoming_message();
  if (m_unparsed_charge)
    m_account->release(m_unparsed_charge);
}

bool IOHandlerData::handle(uint32_t events, time_t arrival_time) {
  expect_valid_descriptor(events);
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

    // A half-close is known before reading, so that the stream is read to its end.
    if ((events & EVENT_RDHUP) && !m_peer_closed) {
      CINDRAL_DEBUGF("Received POLLRDHUP on descriptor %d (%s:%d)", m_sd,
                     inet_ntoa(m_addr.sin_addr), (int)ntohs(m_addr.sin_port));
      m_peer_closed = true;
    }
    // A wake-up (no event bits) ends a wait whose room has come.
    if ((events & EVENT_IN) || events == 0 || m_peer_closed) {
      int error = read_messages(arrival_time);
      if (error) {
        if (error == ECONNREFUSED)
          set_error(Error::COMM_CONNECT_ERROR);
        else
          COMM_VERBOSE_LOGF(
              INFO, "socket read(%d, len=%d) failure : %s", m_sd,
              (int)(m_got_header ? m_payload.remaining() : m_message_header_remaining),
              strerror(error));
        handle_disconnect();
        return true;
      }
    }
    bool finished = handle_hangup(events);
    if (!finished)
      update_watch();
    return finished;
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
  if (events & EVENT_ERR) {
    COMM_VERBOSE_LOGF(INFO, "Received %sERR on descriptor %d (%s:%d)", event_prefix(), m_sd, addr,
                      port);
  } else if (events & EVENT_HUP) {
    CINDRAL_DEBUGF("Received %sHUP on descriptor %d (%s:%d)", event_prefix(), m_sd, addr, port);
  } else {
    // Under edge-triggered epoll the end of the stream is known from the half-close bit.
    if (m_eof && !ReactorFactory::edge_triggered() && !m_peer_closed) {
      CINDRAL_DEBUGF("Received EOF on descriptor %d (%s:%d)", m_sd, addr, port);
      m_peer_closed = true;
    }
    return m_peer_closed && finish_input();
  }
  handle_disconnect();
  return true;
}

bool IOHandlerData::finish_input() {
  // What was read is handed on first, and the stream read to its end; then the last answers
  // leave.
  if (!m_eof || (m_wait != Wait::NONE && m_wait != Wait::IDLE) || m_unparsed_end > m_unparsed_start)
    return false;
  if (!m_account->idle()) {
    m_wait = Wait::IDLE;
    return false;
  }
  handle_disconnect();
  return true;
}

bool IOHandlerData::end_wait() {
  switch (m_wait) {
  case Wait::NONE:
    return true;
  case Wait::MESSAGE_ROOM:
    if (!m_account->take(m_wait_bytes))
      return false;
    m_message_charge = m_wait_bytes;
    break;
  case Wait::ANSWER_ROOM:
    if (!m_account->take(m_wait_bytes))
      return false;
    hand_on(m_held_back, m_wait_bytes);
    m_held_back.reset();
    break;
  case Wait::READ_ROOM:
    if (!m_account->may_read())
      return false;
    break;
  case Wait::IDLE:
    // finish_input looks again.
    break;
  }
  m_wait = Wait::NONE;
  // Time spent waiting for room is not the peer's.
  m_progress_ms = monotonic_ms();
  m_progress_bytes = 0;
  return true;
}

int IOHandlerData::read_messages(time_t arrival_time) {
  int error = 0;
  for (;;) {
    if (!end_wait())
      break;
    if (m_unparsed_end > m_unparsed_start) {
      parse_unparsed(arrival_time);
      continue;
    }
    // Whatever waits for room once the header is in hand (the next header is read into the
    // header buffer when the last payload was large) is seen to first.
    parse(nullptr, 0, arrival_time);
    if (m_wait != Wait::NONE)
      break;
    if (m_eof)
      break;
    // A message whose room is taken is read on; otherwise the connection reads only while it
    // holds less than its bound.
    if (!m_payload.active() && !m_account->may_read()) {
      m_wait = Wait::READ_ROOM;
      break;
    }

    // Where the bytes go: the reactor thread's buffer, or straight into the header or the
    // payload of the message being read, followed by the start of the next message.
    struct iovec vec[2];
    int count = 1;
    uint8_t* buffer = nullptr;
    bool to_header = false;
    size_t payload_part = 0;
    size_t allowance = m_account->read_allowance();
    if (!m_payload.active()) {
      if (m_large_stream) {
        vec[0] = {m_message_header_ptr, m_message_header_remaining};
        to_header = true;
      } else {
        buffer = read_buffer();
        vec[0] = {buffer, allowance};
      }
    } else {
      make_payload_room();
      payload_part = m_payload.room();
      vec[0] = {m_payload.cursor(), payload_part};
      if (payload_part == m_payload.remaining()) {
        count = 2;
        if (m_large_stream) {
          vec[1] = {m_message_header, FIXED_HEADER_LENGTH};
          to_header = true;
        } else {
          buffer = read_buffer();
          vec[1] = {buffer, allowance};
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
    if (m_send_pending.load() && write_pending() != Error::OK) {
      error = EPIPE;
      break;
    }
    if (n < 0) {
      if (read_errno == EINTR)
        continue;
      if (read_errno != EAGAIN && read_errno != EWOULDBLOCK)
        error = read_errno;
      break;
    }
    if (n == 0) {
      m_eof = true;
      break;
    }
    size_t rest = n;
    if (payload_part > 0) {
      size_t take = std::min(rest, payload_part);
      m_payload.filled(take);
      rest -= take;
      // Done with the message before the next one's bytes are looked at.
      if (m_payload.complete())
        handle_message_body();
    }
    if (to_header && rest > 0) {
      m_message_header_ptr += rest;
      m_message_header_remaining -= rest;
      rest = 0;
    }
    size_t used = parse(buffer, rest, arrival_time);
    if (used < rest)
      keep_unparsed(buffer + used, rest - used);
    note_progress(n);
    // A short read drained the socket; new bytes will be reported. After a half-close the
    // stream is read to its end, which no event reports.
    if (static_cast<size_t>(n) < asked && !m_peer_closed)
      break;
  }
  update_read_interest();
  return error;
}

void IOHandlerData::update_read_interest() {
  bool off = m_wait != Wait::NONE || m_eof;
  if (off == m_read_interest_off)
    return;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (off)
    remove_poll_interest(POLL_READ);
  else
    add_poll_interest(POLL_READ);
  m_read_interest_off = off;
}

size_t IOHandlerData::parse(const uint8_t* data, size_t len, time_t arrival_time) {
  const uint8_t* start = data;
  // Moves what fits of the bytes at hand to a cursor that still wants `wanted` bytes.
  auto take = [&](uint8_t* cursor, size_t wanted) {
    size_t n = std::min(len, wanted);
    if (n)
      memcpy(cursor, data, n);
    data += n;
    len -= n;
    return n;
  };
  while (m_wait == Wait::NONE) {
    if (!m_got_header) {
      if (m_message_header_remaining > 0) {
        size_t n = take(m_message_header_ptr, m_message_header_remaining);
        m_message_header_ptr += n;
        m_message_header_remaining -= n;
        if (m_message_header_remaining > 0)
          break;
      }
      if (!handle_message_header(arrival_time))
        continue;
    }
    if (!m_payload.active() && !start_payload(len))
      break;
    if (!m_payload.complete()) {
      if (len == 0)
        break;
      make_payload_room();
      m_payload.filled(take(m_payload.cursor(), m_payload.room()));
      if (!m_payload.complete())
        continue;
    }
    handle_message_body();
  }
  return data - start;
}

void IOHandlerData::keep_unparsed(const uint8_t* data, size_t len) {
  m_unparsed.reset(new uint8_t[len]);
  memcpy(m_unparsed.get(), data, len);
  m_unparsed_start = 0;
  m_unparsed_end = len;
  m_unparsed_charge = len;
  m_account->add(len);
}

void IOHandlerData::parse_unparsed(time_t arrival_time) {
  m_unparsed_start +=
      parse(m_unparsed.get() + m_unparsed_start, m_unparsed_end - m_unparsed_start, arrival_time);
  if (m_unparsed_start < m_unparsed_end)
    return;
  m_unparsed.reset();
  m_unparsed_start = m_unparsed_end = 0;
  m_account->release(m_unparsed_charge);
  m_unparsed_charge = 0;
}

bool IOHandlerData::handle_message_header(time_t arrival_time) {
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
  m_message_header_remaining = 0;
  m_got_header = true;
  return true;
}

bool IOHandlerData::start_payload(size_t in_hand) {
  const CommHeader& header = m_event->header;
  size_t len = header.total_len - header.header_len;
  if (m_message_charge == 0) {
    // The message's whole room is taken when its header arrives: once it is read on, nothing
    // stops it half way, so no two messages can each hold part of the room the other needs.
    size_t cost = MemoryAccount::MESSAGE_OVERHEAD + len;
    if (!m_account->take(cost)) {
      m_wait = Wait::MESSAGE_ROOM;
      m_wait_bytes = cost;
      // While it waits, the message is judged by what its peer has sent and not yet been read.
      m_progress_seq = m_message_seq;
      m_progress_ms = monotonic_ms();
      return false;
    }
    m_message_charge = cost;
  }
  if (!m_payload.start(len, header.alignment, std::min(len, in_hand)))
    CINDRAL_THROWF(Error::COMM_BAD_HEADER, "Unable to allocate %u-byte payload", (unsigned)len);
  m_large_stream = len >= DIRECT_READ;
  return true;
}

void IOHandlerData::make_payload_room() {
  if (m_payload.room() == 0 && !m_payload.grow())
    CINDRAL_THROWF(Error::COMM_BAD_HEADER, "Unable to allocate %u-byte payload",
                   (unsigned)m_payload.length());
}

void IOHandlerData::reset_incoming_message() {
  m_event.reset();
  m_got_header = false;
  m_message_header_ptr = m_message_header;
  m_message_header_remaining = FIXED_HEADER_LENGTH;
  m_payload.reset();
  if (m_message_charge)
    m_account->release(m_message_charge);
  m_message_charge = 0;
}

void IOHandlerData::handle_message_body() {
  EventPtr event = std::move(m_event);
  m_payload.give_to(*event);
  // The event holds the message's room from here, and gives it back when it goes.
  event->hold(m_account, m_message_charge);
  m_message_charge = 0;
  reset_incoming_message();
  ++m_message_seq;

  CommHeader& header = event->header;
  if (m_has_proxy.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_proxy.empty())
      event->set_proxy(m_proxy.c_str());
  }
  if (header.flags & CommHeader::FLAG_PROXY_MAP_UPDATE) {
    // Only the proxy master may rename or retire connections, and only over a
    // connection this process opened to it.
    if (m_outgoing && !ReactorFactory::proxy_master)
      ReactorRunner::handler_map->update_proxy_map(reinterpret_cast<const char*>(event->payload),
                                                   event->payload_len);
    else
      CINDRAL_WARNF("Proxy map update from %s dropped", InetAddr::format(m_addr).c_str());
    return;
  }

  if ((header.flags & CommHeader::FLAG_REQUEST) == 0) {
    DispatchHandler* dh = nullptr;
    if (header.id == 0 || !m_reactor->remove_request(header.id, this, dh)) {
      if ((header.flags & CommHeader::FLAG_IGNORE_RESPONSE) == 0)
        COMM_VERBOSE_LOGF(WARN,
                          "Received response for non-pending event (id=%d,version=%d,total_len=%d)",
                          (int)header.id, (int)header.version, (int)header.total_len);
      return;
    }
    // A response holds its room while its receiver keeps it, but asks for no answer.
    deliver_event(event, dh);
    return;
  }

  // A request whose answer may be large (a read) is handed on once the room for it is taken;
  // until then it waits, and so does everything behind it. Any other answer is small and only
  // counted: the request has its room already, and must not hold it while it waits for more.
  size_t expected = m_dispatch_handler ? m_dispatch_handler->expected_response_size(event) : 0;
  size_t promise =
      MemoryAccount::ANSWER_OVERHEAD + std::min(expected, MemoryAccount::connection_limit());
  if (expected == 0) {
    m_account->add(promise);
  } else if (!m_account->take(promise)) {
    m_held_back = std::move(event);
    m_wait = Wait::ANSWER_ROOM;
    m_wait_bytes = promise;
    return;
  }
  hand_on(event, promise);
}

void IOHandlerData::hand_on(EventPtr& event, size_t promise) {
  event->hold(m_account, promise);
  event->set_in_flight();
  deliver_event(event);
}

void IOHandlerData::note_progress(size_t bytes) {
  if (!message_incomplete())
    return;
  int64_t now = monotonic_ms();
  if (m_progress_seq != m_message_seq) {
    // A new message has begun: its clock starts now.
    m_progress_seq = m_message_seq;
    m_progress_ms = now;
    m_progress_bytes = 0;
    return;
  }
  m_progress_bytes += bytes;
  if (m_progress_bytes >= progress_step()) {
    m_progress_ms = now;
    m_progress_bytes = 0;
  }
}

size_t IOHandlerData::progress_step() const {
  if (!m_payload.active())
    return m_message_header_remaining ? m_message_header_remaining : 1;
  return std::min(m_payload.remaining(), std::max(STALL_STEP, m_payload.length() / 16));
}

IOHandler::Progress IOHandlerData::progress(int64_t now_ms) {
  bool receiving =
      message_incomplete() && !m_eof && (m_wait == Wait::NONE || m_wait == Wait::MESSAGE_ROOM);
  if (receiving && m_wait == Wait::MESSAGE_ROOM) {
    // A message waiting for room is not read; its peer advances when it sends on, and while the
    // socket holds a step of it, it is this side that holds it back.
    int pending = 0;
    if (ioctl(m_sd, FIONREAD, &pending) == 0) {
      size_t len = m_event->header.total_len - m_event->header.header_len;
      size_t sent = static_cast<size_t>(pending) + (m_unparsed_end - m_unparsed_start);
      if (sent >= std::min(len, STALL_STEP))
        m_progress_ms = now_ms;
    }
  }
  if (receiving && m_progress_seq != m_message_seq) {
    // Incomplete since before its first byte was noted (a wait ended): its clock starts now.
    m_progress_seq = m_message_seq;
    m_progress_ms = now_ms;
    m_progress_bytes = 0;
  }
  bool sending;
  int64_t send_since;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    sending = m_send_blocked;
    send_since = m_send_progress_ms;
  }
  int64_t limit = ms_stall_timeout_ms;
  if (receiving && now_ms - m_progress_ms > limit)
    return Progress::INCOMING_STALLED;
  if (sending && now_ms - send_since > limit)
    return Progress::OUTGOING_STALLED;
  return receiving || sending ? Progress::WATCHING : Progress::IDLE;
}

void IOHandlerData::update_watch() {
  if (is_watched())
    return;
  if ((message_incomplete() && (m_wait == Wait::NONE || m_wait == Wait::MESSAGE_ROOM)) ||
      m_send_blocked.load(std::memory_order_relaxed))
    m_reactor->watch_progress(this);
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
  int error = Error::OK;
  for (;;) {
    struct iovec vec[MAX_PIECES];
    size_t requested = 0;
    int count = m_send_queue.gather(vec, MAX_PIECES, requested);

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
      if (!m_send_blocked) {
        // The answers now wait for the peer: its progress is watched from here.
        m_send_blocked = true;
        m_send_progress_ms = monotonic_ms();
        m_send_progress_bytes = 0;
        if (!is_watched())
          wake();
      }
      break;
    }
    if (n < 0 || (n == 0 && requested > 0)) {
      COMM_VERBOSE_LOGF(WARN, "FileUtils::writev(%d, len=%d) failed : %s", m_sd, (int)requested,
                        n == 0 ? "wrote nothing" : strerror(write_errno));
      error = Error::COMM_BROKEN_CONNECTION;
      break;
    }

    m_send_queue.advance(n);
    if (m_send_blocked && (m_send_progress_bytes += n) >= STALL_STEP) {
      m_send_progress_ms = monotonic_ms();
      m_send_progress_bytes = 0;
    }
    if (m_send_queue.empty()) {
      m_send_blocked = false;
      if ((m_poll_interest & POLL_WRITE) && (error = remove_poll_interest(POLL_WRITE)) != Error::OK)
        COMM_VERBOSE_LOGF(INFO, "Removing Write interest failed; error=%u", (unsigned)error);
      break;
    }
  }
  m_writing = false;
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

  m_send_queue.push(cbp);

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
    else
      ms_left_to_reader.fetch_add(1, std::memory_order_relaxed);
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
    SocketOptions::set(m_sd, SocketOptions::BUFFERS | SocketOptions::KEEP_ALIVE,
                       [](SocketOptions::Option option) -> int {
                         if (!ReactorFactory::verbose)
                           return -1;
                         return option == SocketOptions::KEEP_ALIVE ? Logger::Priority::ERROR
                                                                    : Logger::Priority::INFO;
                       });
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
