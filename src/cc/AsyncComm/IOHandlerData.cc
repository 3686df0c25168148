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

namespace {

uint8_t* read_buffer() {
  thread_local std::unique_ptr<uint8_t[]> buffer(new uint8_t[MemoryAccount::READ_BUFFER_SIZE]);
  return buffer.get();
}

} // namespace

IOHandlerData::IOHandlerData(int sd, const InetAddr& addr, const DispatchHandlerPtr& dhp,
                             bool connected)
    : IOHandler(sd, dhp), m_connected(connected), m_outgoing(!connected),
      m_account(std::make_shared<MemoryAccount>(ReactorFactory::memory_pool(),
                                                static_cast<MemoryAccount::Owner*>(this))),
      m_reader(addr, ms_max_message_size), m_writer(m_mutex, *this, *m_account) {
  m_addr = addr;
}

IOHandlerData::~IOHandlerData() {
  m_account->detach();
  m_reactor->progress_watch().remove(this);
  // Answers that never left whole are reported to the senders that asked.
  m_writer.drop(get_error() ? get_error() : Error::COMM_BROKEN_CONNECTION);
  m_held_back.reset();
  if (m_message_charge) {
    if (m_message_in_lane)
      m_account->release_lane(m_message_charge);
    else
      m_account->release(m_message_charge);
  }
  if (m_kept_charge)
    m_account->release(m_kept_charge);
}

bool IOHandlerData::handle(uint32_t events, time_t arrival_time) {
  expect_valid_descriptor(events);
  if (m_shed.load()) {
    CINDRAL_WARNF("Closing connection to %s: it holds %zu bytes that its peer moves at %llu "
                  "bytes/s while others wait for room",
                  InetAddr::format(m_addr).c_str(), m_account->held() + m_account->lane_held(),
                  (unsigned long long)m_shed_rate.load());
    set_error(Error::REQUEST_TIMEOUT);
    handle_disconnect();
    return true;
  }
  try {
    // Write readiness matters while connecting, while a thread writes, and while messages
    // wait for room in the socket; the writer's flag is read first, as it clears it last.
    if ((events & EVENT_OUT) &&
        (!m_connected || m_writer.writing() || (m_poll_interest.load() & POLL_WRITE))) {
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
          COMM_VERBOSE_LOGF(INFO, "socket read(%d, len=%d) failure : %s", m_sd,
                            (int)m_reader.wanted(), strerror(error));
        handle_disconnect();
        return true;
      }
    }
    bool finished = handle_hangup(events);
    if (!finished) {
      update_incoming_clock(0);
      update_watch();
    }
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
  if (!m_eof || (m_wait != Wait::NONE && m_wait != Wait::IDLE) || m_reader.has_bytes_at_hand())
    return false;
  if (!m_account->idle_or_wake()) {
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
    if (!take_message_room(m_wait_bytes))
      return false;
    break;
  case Wait::ANSWER_ROOM:
    if (!m_account->take_or_wake(m_wait_bytes))
      return false;
    hand_on(m_held_back, m_wait_bytes);
    m_held_back.reset();
    break;
  case Wait::READ_ROOM:
    if (!m_account->may_read_or_wake())
      return false;
    break;
  case Wait::IDLE:
    // finish_input looks again.
    break;
  }
  m_wait = Wait::NONE;
  return true;
}

int IOHandlerData::read_messages(time_t arrival_time) {
  int error = 0;
  while (end_wait() && cut_messages(arrival_time) && !m_eof) {
    // A message whose room is taken is read on; otherwise the connection reads only while it
    // holds less than its bound.
    if (!m_reader.in_payload() && !m_account->may_read_or_wake()) {
      m_wait = Wait::READ_ROOM;
      break;
    }
    struct iovec vec[2];
    int count = m_reader.plan(vec, read_buffer(), m_account->read_allowance());
    size_t asked = vec[0].iov_len + (count == 2 ? vec[1].iov_len : 0);

    m_writer.begin_read();
    ssize_t n = ::readv(m_sd, vec, count);
    int read_errno = errno;
    if (m_writer.end_read() != Error::OK) {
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
    m_reader.arrived(n);
    m_account->peer_moved(n);
    update_incoming_clock(n);
    // A short read drained the socket; new bytes will be reported. After a half-close the
    // stream is read to its end, which no event reports.
    if (static_cast<size_t>(n) < asked && !m_peer_closed) {
      cut_messages(arrival_time);
      break;
    }
  }
  // Bytes at hand in the reactor thread's buffer are kept while the connection waits.
  if (size_t kept = m_reader.keep()) {
    m_account->add(kept);
    m_kept_charge += kept;
  }
  update_read_interest();
  return error;
}

bool IOHandlerData::cut_messages(time_t arrival_time) {
  for (;;) {
    MessageReader::Step step = m_reader.next(arrival_time);
    if (m_kept_charge && m_reader.kept() == 0) {
      m_account->release(m_kept_charge);
      m_kept_charge = 0;
    }
    switch (step) {
    case MessageReader::Step::BYTES:
      return true;
    case MessageReader::Step::ROOM:
      // The message's whole room is taken when its header arrives: once it is read on, nothing
      // stops it half way, so no two messages can each hold part of the room the other needs.
      if (!take_message_room(MemoryAccount::MESSAGE_OVERHEAD + m_reader.payload_length()))
        return false;
      break;
    case MessageReader::Step::MESSAGE:
      handle_message(m_reader.take());
      if (m_wait != Wait::NONE)
        return false;
      break;
    }
  }
}

bool IOHandlerData::take_message_room(size_t cost) {
  if (!m_account->take_message_or_wake(cost)) {
    m_wait = Wait::MESSAGE_ROOM;
    m_wait_bytes = cost;
    return false;
  }
  m_message_charge = cost;
  m_message_in_lane = m_account->in_lane(cost);
  m_reader.room_taken();
  return true;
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

void IOHandlerData::handle_message(EventPtr event) {
  // The event holds the message's room from here, and gives it back when it goes.
  event->hold.add(m_account, m_message_charge, m_message_in_lane);
  m_message_charge = 0;
  m_message_in_lane = false;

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

  // A request whose answer may be large (a read) is handed on once room for it is taken, at
  // most the connection's bound now (the answer is cut to it); until then it waits, and so does
  // everything behind it. Any other answer is small and only counted: the request has its room
  // already, and must not hold it while it waits for more.
  size_t expected = m_dispatch_handler ? m_dispatch_handler->expected_response_size(event) : 0;
  size_t promise = MemoryAccount::ANSWER_OVERHEAD;
  if (expected == 0) {
    m_account->add(promise);
  } else {
    event->answer_room = std::min(expected, m_account->answer_bound());
    promise += event->answer_room;
    if (!m_account->take_or_wake(promise)) {
      m_held_back = std::move(event);
      m_wait = Wait::ANSWER_ROOM;
      m_wait_bytes = promise;
      return;
    }
  }
  hand_on(event, promise);
}

void IOHandlerData::hand_on(EventPtr& event, size_t promise) {
  event->hold.add(m_account, promise);
  event->hold.set_in_flight();
  deliver_event(event);
}

void IOHandlerData::update_incoming_clock(size_t bytes) {
  bool waits_on_peer = m_reader.incomplete() && !m_eof && m_wait == Wait::NONE;
  if (!waits_on_peer) {
    if (m_incoming_clock.running()) {
      m_incoming_clock.stop();
      m_account->set_waits_on_peer(MemoryAccount::INCOMING, false);
    }
    return;
  }
  int64_t now = MemoryPool::monotonic_ms();
  if (!m_incoming_clock.running() || m_clock_message != m_reader.completed()) {
    // A new message, or one whose wait for room has ended: its clock starts now.
    m_incoming_clock.restart(now);
    m_clock_message = m_reader.completed();
    m_account->set_waits_on_peer(MemoryAccount::INCOMING, true);
  } else {
    m_incoming_clock.moved(bytes, m_reader.progress_step(), now);
  }
}

IOHandler::Progress IOHandlerData::progress(int64_t now_ms) {
  int64_t limit = ms_stall_timeout_ms;
  if (m_incoming_clock.stalled(now_ms, limit))
    return Progress::INCOMING_STALLED;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_writer.stalled(now_ms, limit))
    return Progress::OUTGOING_STALLED;
  if (m_incoming_clock.running() || waits_for_room() || m_writer.blocked())
    return Progress::WATCHING;
  // Under the mutex, against a writer whose answers begin to wait (see blocked()).
  set_watched(false);
  return Progress::IDLE;
}

void IOHandlerData::update_watch() {
  if (!is_watched() && (m_incoming_clock.running() || waits_for_room() || m_writer.blocked()))
    m_reactor->progress_watch().add(this);
}

void IOHandlerData::blocked() {
  // Under the mutex: either the reactor thread has not yet judged the connection idle (it will
  // see the answers waiting), or it has cleared the flag, and the wake-up has it watched again.
  if (!is_watched())
    wake();
}

void IOHandlerData::shed(uint64_t rate) {
  m_shed_rate.store(rate);
  m_shed.store(true);
  wake();
}

ssize_t IOHandlerData::write(const struct iovec* vec, int count) {
  return ::writev(m_sd, vec, count);
}

int IOHandlerData::want_write(bool on) {
  bool wanted = (m_poll_interest & POLL_WRITE) != 0;
  if (on == wanted)
    return Error::OK;
  return on ? add_poll_interest(POLL_WRITE) : remove_poll_interest(POLL_WRITE);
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

  // Not yet connected: write readiness completes the connection and sends the queue.
  int error = Error::OK;
  if (!m_connected) {
    m_writer.queue(cbp);
    if ((error = want_write(true)) != Error::OK)
      COMM_VERBOSE_LOGF(ERROR, "Adding Write interest failed; error=%u", (unsigned)error);
  } else {
    error = m_writer.send(cbp, lock);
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

void IOHandlerData::handle_disconnect() {
  ReactorRunner::handler_map->decomission_handler(this);
}

void IOHandlerData::disconnect() {
  EventPtr event = std::make_shared<Event>(Event::DISCONNECT, m_addr, get_error());
  if (!m_proxy.empty())
    event->set_proxy(m_proxy.c_str());
  deliver_event(event);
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

  int error = m_writer.writable(lock);
  if (error != Error::OK) {
    if (error == Error::COMM_BROKEN_CONNECTION)
      CINDRAL_DEBUGF("error flushing send queue");
    set_error(error);
    return true;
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
