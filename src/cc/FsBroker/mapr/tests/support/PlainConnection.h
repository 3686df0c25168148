#pragma once

#include "FsBroker/mapr/tests/support/BrokerClient.h"

#include "AsyncComm/CommBuf.h"
#include "AsyncComm/CommHeader.h"
#include "AsyncComm/Event.h"
#include "Common/InetAddr.h"
#include "Common/Serializable.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Cindral::FsBroker::EndToEnd {

/// A second, plain connection to the broker from the same process, beside the one the messaging
/// layer keeps (which holds a single connection per peer address). Blocking, one request at a
/// time; it writes the same messages and reads the same answers.
class PlainConnection {
public:
  explicit PlainConnection(uint16_t port) {
    m_sd = socket(AF_INET, SOCK_STREAM, 0);
    InetAddr addr(INADDR_LOOPBACK, port);
    if (m_sd < 0 || ::connect(m_sd, reinterpret_cast<const sockaddr*>(&addr), sizeof(sockaddr_in)))
      throw std::runtime_error(std::string("plain connect: ") + strerror(errno));
    int one = 1;
    setsockopt(m_sd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  }
  PlainConnection(const PlainConnection&) = delete;
  PlainConnection& operator=(const PlainConnection&) = delete;
  ~PlainConnection() { close(); }

  /// Closes the connection (the broker sees it end).
  void close() {
    if (m_sd >= 0)
      ::close(m_sd);
    m_sd = -1;
  }

  /// Sends one request carrying `record` (then `extra` bytes) and waits for its answer.
  Response call(uint64_t command, const Serializable& record, const std::string& extra = "") {
    std::vector<uint8_t> payload = encode_record(record);
    payload.insert(payload.end(), extra.begin(), extra.end());
    return call(command, payload);
  }

  /// Sends one request with the given payload and waits for its answer.
  Response call(uint64_t command, const std::vector<uint8_t>& payload) {
    CommHeader header(command);
    header.flags = CommHeader::FLAG_REQUEST;
    header.id = ++m_next_id;
    header.timeout_ms = RESPONSE_TIMEOUT_MS;
    CommBufPtr cbuf(new CommBuf(header, static_cast<uint32_t>(payload.size())));
    memcpy(cbuf->data_ptr, payload.data(), payload.size());
    cbuf->data_ptr += payload.size();
    cbuf->write_header_and_reset();
    if (!write_all(cbuf->data.base, cbuf->data.size))
      return Response();
    return receive();
  }

  int32_t open_fd(const String& name) {
    Response r = call(BrokerProtocol::COMMAND_OPEN, Params::Open(name.c_str(), 0, 0));
    if (!r.received() || r.code() != 0)
      throw std::runtime_error("plain open failed: " + r.describe());
    return r.fd();
  }

private:
  /// Reads one whole message; a Response without event when the connection ends or time runs out.
  Response receive() {
    uint8_t head[CommHeader::FIXED_LENGTH];
    if (!read_all(head, sizeof(head)))
      return Response();
    auto event = std::make_shared<Event>(Event::MESSAGE, InetAddr());
    const uint8_t* p = head;
    size_t remain = sizeof(head);
    event->header.decode(&p, &remain);
    size_t len = event->header.total_len - event->header.header_len;
    auto* payload = new uint8_t[len ? len : 1];
    event->payload = payload;
    event->payload_len = len;
    if (!read_all(payload, len))
      return Response();
    return Response(event);
  }

  bool write_all(const uint8_t* data, size_t len) {
    while (len > 0) {
      ssize_t n = ::send(m_sd, data, len, MSG_NOSIGNAL);
      if (n <= 0)
        return false;
      data += n;
      len -= static_cast<size_t>(n);
    }
    return true;
  }

  bool read_all(uint8_t* data, size_t len) {
    while (len > 0) {
      pollfd pfd{m_sd, POLLIN, 0};
      if (poll(&pfd, 1, RESPONSE_TIMEOUT_MS) != 1)
        return false;
      ssize_t n = ::recv(m_sd, data, len, 0);
      if (n <= 0)
        return false;
      data += n;
      len -= static_cast<size_t>(n);
    }
    return true;
  }

  int m_sd{-1};
  uint32_t m_next_id{0};
};

} // namespace Cindral::FsBroker::EndToEnd
