#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Cindral {

/// Stands in for the monitoring agent in tests: a UDP socket on 127.0.0.1 at a port of the
/// system's choosing, whose datagrams a test reads.
class MetricsAgent {
public:
  MetricsAgent() {
    m_sd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (m_sd < 0 || bind(m_sd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        getsockname(m_sd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot bind the metrics agent's socket");
    m_port = ntohs(addr.sin_port);
  }
  MetricsAgent(const MetricsAgent&) = delete;
  MetricsAgent& operator=(const MetricsAgent&) = delete;
  ~MetricsAgent() { close(); }

  uint16_t port() const { return m_port; }

  /// Stops listening: nothing takes datagrams at the port any more.
  void close() {
    if (m_sd >= 0)
      ::close(m_sd);
    m_sd = -1;
  }

  /// The next datagram's text; empty when none arrives in time.
  std::string receive(int timeout_ms = 20000) {
    pollfd pfd{m_sd, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) != 1)
      return "";
    char buf[65536];
    ssize_t n = recv(m_sd, buf, sizeof(buf), 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

private:
  int m_sd{-1};
  uint16_t m_port{0};
};

} // namespace Cindral
