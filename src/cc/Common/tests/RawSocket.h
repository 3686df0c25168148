#pragma once

#include <cstdint>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Cindral {

/// A plain blocking TCP connection to `server`, with no delay, for tests that speak to a server
/// byte by byte; -1 when it cannot be made.
inline int raw_connect(const sockaddr_in& server) {
  int sd = socket(AF_INET, SOCK_STREAM, 0);
  if (sd < 0)
    return -1;
  int one = 1;
  setsockopt(sd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  if (connect(sd, reinterpret_cast<const sockaddr*>(&server), sizeof(sockaddr_in)) < 0) {
    close(sd);
    return -1;
  }
  return sd;
}

/// The same to the loopback address at `port`.
inline int raw_connect(uint16_t port) {
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return raw_connect(server);
}

} // namespace Cindral
