#include "AsyncComm/IOHandlerData.h"

#include "AsyncComm/CommHeader.h"
#include "AsyncComm/HandlerMap.h"
#include "AsyncComm/ReactorFactory.h"
#include "AsyncComm/ReactorRunner.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/Logger.h"
#include "Common/Time.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace Cindral {

uint32_t IOHandlerData::ms_max_message_size = 1024u * 1024u * 1024u;

namespace {

constexpr size_t FIXED_HEADER_LENGTH = 38;

void release_payload(uint8_t* payload, bool aligned) {
  if (aligned)
    free(payload);
  else
    delete[] payload;
}

} // namespace

IOHandlerData::IOHandlerData(int sd, const InetAddr& addr, const DispatchHandlerPtr& dhp,
                             bool connected)
    : IOHandler(sd, dhp), m_connected(connected), m_outgoing(!connected),
      m_message_header_ptr(m_message_header), m_message_header_remaining(FIXED_HEADER_LENGTH) {
  m_addr = addr;
}

IOHandlerData::~IOHandlerData() {
  m_send_queue.clear();
  m_event.reset();
  if (m_message)
    release_payload(m_message, m_message_aligned);
}

bool IOHandlerData::handle_event(struct pollfd* event, time_t arrival_time) {
  CINDRAL_EXPECT((event->revents & 0x020) == 0);
  return handle(static_cast<uint16_t>(event->revents), true, arrival_time);
}

bool IOHandlerData::handle_event(struct epoll_event* event, time_t arrival_time) {
  return handle(event->events, false, arrival_time);
}

size_t IOHandlerData::read_piece(uint8_t* buf, size_t len, bool& eof, int& error) {
  size_t total = 0;
  error = 0;
  while (total < len) {
    ssize_t n = ::read(m_sd, buf + total, len - total);
    if (n > 0) {
      total += n;
      continue;
    }
    if (n == 0) {
      eof = true;
      break;
    }
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK && total == 0)
      error = errno;
    break;
  }
  return total;
}

bool IOHandlerData::handle(uint32_t events, bool use_poll, time_t arrival_time) {
  try {
    if (events & EPOLLOUT) {
      if (handle_write_readiness()) {
        handle_disconnect();
        return true;
      }
    }

    if (events & EPOLLIN) {
      bool eof = false;
      for (;;) {
        int error = 0;
        if (!m_got_header) {
          size_t n = read_piece(m_message_header_ptr, m_message_header_remaining, eof, error);
          if (error) {
            if (error == ECONNREFUSED)
              set_error(Error::COMM_CONNECT_ERROR);
            else if (ReactorFactory::verbose)
              CINDRAL_INFOF("socket read(%d, len=%d) failure : %s", m_sd,
                            (int)m_message_header_remaining, strerror(error));
            handle_disconnect();
            return true;
          }
          m_message_header_ptr += n;
          m_message_header_remaining -= n;
          if (m_message_header_remaining > 0)
            break;
          handle_message_header(arrival_time);
          continue;
        }
        if (m_message_remaining > 0) {
          size_t n = read_piece(m_message_ptr, m_message_remaining, eof, error);
          if (error) {
            if (ReactorFactory::verbose)
              CINDRAL_INFOF("socket read(%d, len=%d) failure : %s", m_sd, (int)m_message_remaining,
                            strerror(error));
            handle_disconnect();
            return true;
          }
          m_message_ptr += n;
          m_message_remaining -= n;
          if (m_message_remaining > 0)
            break;
        }
        handle_message_body();
        if (eof)
          break;
      }
      if (eof && (use_poll || !ReactorFactory::ms_epollet)) {
        CINDRAL_DEBUGF("Received EOF on descriptor %d (%s:%d)", m_sd, inet_ntoa(m_addr.sin_addr),
                       (int)ntohs(m_addr.sin_port));
        handle_disconnect();
        return true;
      }
    }
    return handle_hangup(events, use_poll);
  } catch (Exception& e) {
    if (ReactorFactory::verbose)
      CINDRAL_ERROR_OUT << e << CINDRAL_END;
  } catch (std::exception& e) {
    CINDRAL_ERRORF("Connection to %s closed: %s", InetAddr::format(m_addr).c_str(), e.what());
  }
  handle_disconnect();
  return true;
}

bool IOHandlerData::handle_hangup(uint32_t events, bool use_poll) {
  const char* addr = inet_ntoa(m_addr.sin_addr);
  int port = ntohs(m_addr.sin_port);
  if (!use_poll && ReactorFactory::ms_epollet && (events & EPOLLRDHUP)) {
    CINDRAL_DEBUGF("Received POLLRDHUP on descriptor %d (%s:%d)", m_sd, addr, port);
    handle_disconnect();
    return true;
  }
  if (events & EPOLLERR) {
    if (ReactorFactory::verbose && use_poll)
      CINDRAL_INFOF("Received POLLERR on descriptor %d (%s:%d)", m_sd, addr, port);
    else if (ReactorFactory::verbose)
      CINDRAL_INFOF("Received EPOLLERR on descriptor %d (%s:%d)", m_sd, addr, port);
    handle_disconnect();
    return true;
  }
  if (events & EPOLLHUP) {
    if (use_poll)
      CINDRAL_DEBUGF("Received POLLHUP on descriptor %d (%s:%d)", m_sd, addr, port);
    else
      CINDRAL_DEBUGF("Received EPOLLHUP on descriptor %d (%s:%d)", m_sd, addr, port);
    handle_disconnect();
    return true;
  }
  return false;
}

void IOHandlerData::handle_message_header(time_t arrival_time) {
  size_t header_len = m_message_header[1];
  size_t have = m_message_header_ptr - m_message_header;

  if (header_len < FIXED_HEADER_LENGTH || header_len > sizeof(m_message_header))
    CINDRAL_THROWF(Error::COMM_BAD_HEADER, "Header length %d out of range [%d..%d]",
                   (int)header_len, (int)FIXED_HEADER_LENGTH, (int)sizeof(m_message_header));

  if (have < header_len) {
    m_message_header_remaining = header_len - have;
    return;
  }

  m_event = std::make_shared<Event>(Event::MESSAGE, m_addr);
  const uint8_t* p = m_message_header;
  size_t remaining = header_len;
  m_event->header.decode(&p, &remaining);
  CommHeader& header = m_event->header;

  if (header.total_len < header_len || header.total_len > ms_max_message_size)
    CINDRAL_THROWF(Error::COMM_BAD_HEADER, "Total length %u out of range [%d..%u]",
                   (unsigned)header.total_len, (int)header_len, (unsigned)ms_max_message_size);

  m_event->group_id = header.gid;
  m_event->arrival_time = arrival_time;

  size_t len = header.total_len - header_len;
  if (header.alignment > 0) {
    uint16_t alignment = header.alignment;
    if ((alignment & (alignment - 1)) != 0 || alignment < sizeof(void*) ||
        alignment > MAX_ALIGNMENT)
      CINDRAL_THROWF(Error::COMM_BAD_HEADER, "Bad payload alignment %d", (int)alignment);
    void* buf = nullptr;
    if (posix_memalign(&buf, alignment, len ? len : alignment) != 0)
      CINDRAL_THROWF(Error::COMM_BAD_HEADER, "Unable to allocate %u-byte payload aligned to %d",
                     (unsigned)len, (int)alignment);
    m_message = static_cast<uint8_t*>(buf);
    m_message_aligned = true;
  } else {
    m_message = new (std::nothrow) uint8_t[len ? len : 1];
    if (m_message == nullptr)
      CINDRAL_THROWF(Error::COMM_BAD_HEADER, "Unable to allocate %u-byte payload", (unsigned)len);
    m_message_aligned = false;
  }
  m_message_ptr = m_message;
  m_message_remaining = len;
  m_message_header_remaining = 0;
  m_got_header = true;
}

void IOHandlerData::reset_incoming_message() {
  m_event.reset();
  m_got_header = false;
  m_message_header_ptr = m_message_header;
  m_message_header_remaining = FIXED_HEADER_LENGTH;
  if (m_message)
    release_payload(m_message, m_message_aligned);
  m_message = nullptr;
  m_message_ptr = nullptr;
  m_message_remaining = 0;
  m_message_aligned = false;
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

  if ((header.flags & CommHeader::FLAG_REQUEST) == 0) {
    if (header.id == 0 || !m_reactor->remove_request(header.id, this, dh)) {
      if ((header.flags & CommHeader::FLAG_IGNORE_RESPONSE) == 0 && ReactorFactory::verbose)
        CINDRAL_WARNF("Received response for non-pending event (id=%d,version=%d,total_len=%d)",
                      (int)header.id, (int)header.version, (int)header.total_len);
      reset_incoming_message();
      return;
    }
  }

  EventPtr event = m_event;
  event->payload = m_message;
  event->payload_len = payload_len;
  event->payload_aligned = m_message_aligned;
  m_message = nullptr;
  if (m_has_proxy.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_proxy.empty())
      event->set_proxy(m_proxy.c_str());
  }
  reset_incoming_message();
  deliver_event(event, dh);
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

int IOHandlerData::flush_send_queue() {
  while (!m_send_queue.empty()) {
    CommBufPtr& cbp = m_send_queue.front();
    struct iovec vec[2];
    int count = 0;
    size_t requested = 0;
    size_t data_remaining = (cbp->data.base + cbp->data.size) - cbp->data_ptr;
    if (data_remaining > 0) {
      vec[count].iov_base = cbp->data_ptr;
      vec[count].iov_len = data_remaining;
      requested += data_remaining;
      ++count;
    }
    size_t ext_remaining = 0;
    if (cbp->ext.base && cbp->ext_ptr) {
      ext_remaining = (cbp->ext.base + cbp->ext.size) - cbp->ext_ptr;
      if (ext_remaining > 0) {
        vec[count].iov_base = const_cast<uint8_t*>(cbp->ext_ptr);
        vec[count].iov_len = ext_remaining;
        requested += ext_remaining;
        ++count;
      }
    }
    if (count == 0) {
      m_send_queue.pop_front();
      continue;
    }

    ssize_t n;
    while ((n = ::writev(m_sd, vec, count)) < 0 && errno == EINTR)
      ;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return Error::OK;
    if (n <= 0) {
      if (ReactorFactory::verbose)
        CINDRAL_WARNF("FileUtils::writev(%d, len=%d) failed : %s", m_sd, (int)requested,
                      n == 0 ? "wrote nothing" : strerror(errno));
      return Error::COMM_BROKEN_CONNECTION;
    }
    if (static_cast<size_t>(n) == requested) {
      m_send_queue.pop_front();
      continue;
    }
    size_t written = n;
    if (written <= data_remaining) {
      cbp->data_ptr += written;
    } else {
      cbp->data_ptr += data_remaining;
      cbp->ext_ptr += written - data_remaining;
    }
  }
  return Error::OK;
}

int IOHandlerData::send_message(CommBufPtr& cbp, uint32_t timeout_ms, DispatchHandler* dh) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_decomissioned)
    return Error::COMM_NOT_CONNECTED;

  bool initially_empty = m_send_queue.empty();
  bool registered = false;
  uint32_t id = cbp->header.id;

  if (dh && id != 0 && (cbp->header.flags & CommHeader::FLAG_REQUEST)) {
    boost::xtime expire;
    boost::xtime_get(&expire, boost::TIME_UTC_);
    xtime_add_millis(expire, timeout_ms);
    m_reactor->add_request(id, this, dh, expire);
    registered = true;
  }

  m_send_queue.push_back(cbp);

  if (m_connected) {
    int error = flush_send_queue();
    if (error != Error::OK) {
      if (ReactorFactory::verbose)
        CINDRAL_WARNF("Problem flushing send queue - %s", Error::get_text(error));
      set_error(error);
      if (registered) {
        DispatchHandler* ignored;
        m_reactor->remove_request(id, this, ignored);
      }
      lock.unlock();
      ReactorRunner::handler_map->decomission_handler(this);
      return error;
    }
  }

  int error = Error::OK;
  if (initially_empty && !m_send_queue.empty()) {
    error = add_poll_interest(POLL_WRITE);
    if (error != Error::OK) {
      if (ReactorFactory::verbose)
        CINDRAL_ERRORF("Adding Write interest failed; error=%u", (unsigned)error);
      set_error(error);
    }
  } else if (!initially_empty && m_send_queue.empty()) {
    error = remove_poll_interest(POLL_WRITE);
    if (error != Error::OK) {
      if (ReactorFactory::verbose)
        CINDRAL_INFOF("Removing Write interest failed; error=%u", (unsigned)error);
      set_error(error);
    }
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
      if (ReactorFactory::verbose)
        CINDRAL_INFOF("getsockopt(SO_ERROR) failed - %s", strerror(errno));
      sockerr = 0;
    }
    if (sockerr != 0) {
      if (ReactorFactory::verbose)
        CINDRAL_INFOF("connect() completion error - %s", strerror(sockerr));
      set_error(Error::COMM_CONNECT_ERROR);
      return true;
    }
    int bufsize = 131072;
    if (setsockopt(m_sd, SOL_SOCKET, SO_SNDBUF, &bufsize, sizeof(bufsize)) < 0 &&
        ReactorFactory::verbose)
      CINDRAL_INFOF("setsockopt(SO_SNDBUF) failed - %s", strerror(errno));
    if (setsockopt(m_sd, SOL_SOCKET, SO_RCVBUF, &bufsize, sizeof(bufsize)) < 0 &&
        ReactorFactory::verbose)
      CINDRAL_INFOF("setsockopt(SO_RCVBUF) failed - %s", strerror(errno));
    int one = 1;
    if (setsockopt(m_sd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one)) < 0 &&
        ReactorFactory::verbose)
      CINDRAL_ERRORF("setsockopt(SO_KEEPALIVE) failure: %s", strerror(errno));
    socklen_t alen = sizeof(sockaddr_in);
    if (getsockname(m_sd, reinterpret_cast<sockaddr*>(&m_local_addr), &alen) < 0) {
      if (ReactorFactory::verbose)
        CINDRAL_INFOF("getsockname(%d) failed - %s", m_sd, strerror(errno));
      return true;
    }
    m_connected = true;
    just_established = true;
  }

  int error = flush_send_queue();
  if (error != Error::OK) {
    CINDRAL_DEBUGF("error flushing send queue");
    set_error(error);
    return true;
  }

  if (m_send_queue.empty()) {
    error = remove_poll_interest(POLL_WRITE);
    if (error != Error::OK) {
      set_error(error);
      return true;
    }
  }

  if (just_established) {
    String proxy = m_proxy;
    lock.unlock();
    if (ReactorFactory::proxy_master) {
      error = ReactorRunner::handler_map->propagate_proxy_map(this);
      if (error != Error::OK) {
        if (ReactorFactory::verbose)
          CINDRAL_ERRORF("Problem sending proxy map to %s - %s", InetAddr::format(m_addr).c_str(),
                         Error::get_text(error));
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
