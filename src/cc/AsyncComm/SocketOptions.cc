/*
 * Applies the requested socket options by walking a table in which each row carries its option
 * bit, so one bit can cover several settings: BUFFERS sets both the send and the receive buffer.
 */
#include "AsyncComm/SocketOptions.h"

#include "Common/Logger.h"
#include "Common/String.h"

#include <cerrno>
#include <cstring>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace Cindral {

void SocketOptions::set(int sd, unsigned options, const std::function<int(Option)>& level_of) {
  struct Setting {
    Option option;
    int level;
    int name;
    int value;
    const char* text;
  };
  static const Setting SETTINGS[] = {
      {NO_DELAY, IPPROTO_TCP, TCP_NODELAY, 1, "setsockopt(TCP_NODELAY) failure: %s"},
      {KEEP_ALIVE, SOL_SOCKET, SO_KEEPALIVE, 1, "setsockopt(SO_KEEPALIVE) failure: %s"},
      {BUFFERS, SOL_SOCKET, SO_SNDBUF, BUFFER_SIZE, "setsockopt(SO_SNDBUF) failed - %s"},
      {BUFFERS, SOL_SOCKET, SO_RCVBUF, BUFFER_SIZE, "setsockopt(SO_RCVBUF) failed - %s"},
  };
  for (const Setting& setting : SETTINGS) {
    if (!(options & setting.option))
      continue;
    if (setsockopt(sd, setting.level, setting.name, &setting.value, sizeof(setting.value)) == 0)
      continue;
    // A failure does not stop the remaining settings and is not returned. The caller's function
    // chooses the log level for the option that failed, and a negative level keeps it silent.
    int level = level_of(setting.option);
    if (level >= 0)
      CINDRAL_LOGF_(level, "%s", format(setting.text, strerror(errno)).c_str());
  }
}

} // namespace Cindral
