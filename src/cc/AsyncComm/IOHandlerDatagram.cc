/*
 * Sends and receives messages over one UDP socket. When the socket is ready, handle first flushes
 * the queue, then reads until nothing is left to read. Senders append to m_send_queue and flush at
 * once; what the socket cannot take yet stays queued, and write interest brings handle back to it.
 * m_mutex guards the queue, while the receive buffer is used without it.
 */
#include "AsyncComm/IOHandlerDatagram.h"

#include "AsyncComm/CommHeader.h"
#include "AsyncComm/HandlerMap.h"
#include "AsyncComm/ReactorFactory.h"
#include "AsyncComm/ReactorRunner.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/Logger.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <sys/socket.h>

namespace Cindral {

namespace {
constexpr size_t FIXED_HEADER_LENGTH = 38;
}

IOHandlerDatagram::IOHandlerDatagram(int sd, const DispatchHandlerPtr& dhp)
    : IOHandler(sd, dhp), m_message(new uint8_t[MESSAGE_BUFFER_SIZE]) {
  // No single peer exists here, so errors not tied to a sender are reported under the local
  // address.
  m_addr = m_local_addr;
}

IOHandlerDatagram::~IOHandlerDatagram() {
  delete[] m_message;
  m_send_queue.clear();
}

// Delivers the event before decomissioning. Callers hold no m_mutex here, and end handle with true
// afterwards.
void IOHandlerDatagram::report_error(const InetAddr& addr, int error) {
  EventPtr event = std::make_shared<Event>(Event::ERROR, addr, error);
  deliver_event(event);
  ReactorRunner::handler_map->decomission_handler(this);
}

bool IOHandlerDatagram::handle(uint32_t events, time_t arrival_time) {
  expect_valid_descriptor(events);
  if (events & EVENT_OUT) {
    int error = handle_write_readiness();
    if (error != Error::OK) {
      set_error(error);
      report_error(m_addr, error);
      return true;
    }
  }
  if (events & EVENT_IN)
    return receive_loop(arrival_time);
  // Reached only without EVENT_IN; otherwise the result of receive_loop decides.
  if (events & EVENT_ERR) {
    CINDRAL_WARNF("handle_event: Received EPOLLERR on descriptor %d (%s:%d)", m_sd,
                  inet_ntoa(m_addr.sin_addr), (int)ntohs(m_addr.sin_port));
    report_error(m_addr, Error::COMM_POLL_ERROR);
    return true;
  }
  return false;
}

bool IOHandlerDatagram::receive_loop(time_t arrival_time) {
  InetAddr sender;
  // A receive error is reported under the last sender of this call, or an all-zero address if no
  // datagram came before it.
  memset(static_cast<sockaddr_in*>(&sender), 0, sizeof(sockaddr_in));
  for (;;) {
    InetAddr from;
    socklen_t from_len = sizeof(sockaddr_in);
    ssize_t n = recvfrom(m_sd, m_message, MESSAGE_BUFFER_SIZE, 0,
                         reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return false;
      CINDRAL_ERRORF("FileUtils::recvfrom(%d) failure : %s", m_sd, strerror(errno));
      report_error(sender, Error::COMM_RECEIVE_ERROR);
      return true;
    }
    sender = from;
    size_t size = n;
    // The second byte is the header length, read only if two bytes arrived. It must be at least 38
    // and fit the datagram: of 100 bytes, a header length of 40 leaves 60 for the payload, while
    // 120 has the datagram dropped.
    size_t header_len = size >= 2 ? m_message[1] : 0;
    if (size < FIXED_HEADER_LENGTH || header_len < FIXED_HEADER_LENGTH || header_len > size) {
      CINDRAL_ERRORF("Dropped %d-byte datagram with header length %d - from %s", (int)size,
                     (int)header_len, InetAddr::format(from).c_str());
      continue;
    }
    EventPtr event = std::make_shared<Event>(Event::MESSAGE, from);
    try {
      const uint8_t* p = m_message;
      size_t remaining = header_len;
      event->header.decode(&p, &remaining);
    } catch (Exception& e) {
      CINDRAL_ERRORF("handle_event: %s - from %s", e.what(), InetAddr::format(from).c_str());
      continue;
    }
    event->group_id = event->header.gid;
    size_t len = size - header_len;
    // The next recvfrom overwrites m_message, so the event gets its own copy; an empty payload
    // still allocates one byte.
    uint8_t* payload = new uint8_t[len ? len : 1];
    memcpy(payload, m_message + header_len, len);
    event->payload = payload;
    event->payload_len = len;
    event->payload_aligned = false;
    event->arrival_time = arrival_time;
    try {
      deliver_event(event);
    } catch (Exception& e) {
      CINDRAL_ERROR_OUT << e << CINDRAL_END;
    }
  }
}

int IOHandlerDatagram::send_message(const InetAddr& addr, CommBufPtr& cbp) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Write interest changes only when the queue turns from empty to non-empty or back. A failed
  // flush skips this; if it emptied the queue, handle_write_readiness later turns the interest
  // off.
  bool initially_empty = m_send_queue.empty();
  m_send_queue.emplace_back(addr, cbp);
  int error = flush_send_queue();
  if (error != Error::OK) {
    set_error(error);
    return error;
  }
  if (initially_empty && !m_send_queue.empty())
    error = add_poll_interest(POLL_WRITE);
  else if (!initially_empty && m_send_queue.empty())
    error = remove_poll_interest(POLL_WRITE);
  if (error != Error::OK)
    set_error(error);
  return error;
}

// Sends in order from the front; both callers hold m_mutex. OK means the queue is empty or the
// socket is full, so callers look at the queue to tell which. An error means the front message was
// dropped and those behind it remain.
int IOHandlerDatagram::flush_send_queue() {
  while (!m_send_queue.empty()) {
    InetAddr& addr = m_send_queue.front().first;
    CommBufPtr& cbp = m_send_queue.front().second;
    size_t len = (cbp->data.base + cbp->data.size) - cbp->data_ptr;
    ssize_t n;
    while ((n = sendto(m_sd, cbp->data_ptr, len, 0, reinterpret_cast<const sockaddr*>(&addr),
                       sizeof(sockaddr_in))) < 0 &&
           errno == EINTR)
      ;
    // The message stays in front with data_ptr unmoved, so the next flush sends it whole.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
      CINDRAL_WARNF("Only sent %d bytes", 0);
      return Error::OK;
    }
    if (n < 0) {
      CINDRAL_WARNF("FileUtils::sendto(%d, len=%d, addr=%s:%d) failed : %s", m_sd, (int)len,
                    inet_ntoa(addr.sin_addr), (int)ntohs(addr.sin_port), strerror(errno));
      m_send_queue.pop_front();
      return Error::COMM_SEND_ERROR;
    }
    if (static_cast<size_t>(n) < len) {
      // A datagram leaves whole or not at all; the rest cannot be parsed alone.
      CINDRAL_WARNF("Only sent %d bytes", (int)n);
      m_send_queue.pop_front();
      return Error::COMM_SEND_ERROR;
    }
    m_send_queue.pop_front();
  }
  return Error::OK;
}

int IOHandlerDatagram::handle_write_readiness() {
  std::lock_guard<std::mutex> lock(m_mutex);
  int error = flush_send_queue();
  if (error != Error::OK) {
    set_error(error);
    return error;
  }
  if (m_send_queue.empty() && (m_poll_interest & POLL_WRITE)) {
    error = remove_poll_interest(POLL_WRITE);
    if (error != Error::OK) {
      set_error(error);
      return error;
    }
  }
  return Error::OK;
}

} // namespace Cindral
