#pragma once

#include <functional>

namespace Cindral {

/// The options of the sockets the messaging layer talks through, set in one place: TCP
/// connections, accepted or made, and datagram sockets.
class SocketOptions {
public:
  enum Option : unsigned {
    NO_DELAY = 1,   ///< TCP_NODELAY
    KEEP_ALIVE = 2, ///< SO_KEEPALIVE
    BUFFERS = 4,    ///< SO_SNDBUF and SO_RCVBUF of BUFFER_SIZE bytes
  };
  static constexpr int BUFFER_SIZE = 131072;

  /// Sets `options` on `sd`. Each option the socket refuses is logged as
  /// "setsockopt(<name>) failure: <error>" (no-delay, keep-alive) or
  /// "setsockopt(<name>) failed - <error>" (buffers), at the logger level `level_of` gives for
  /// it; a level below 0 logs nothing.
  static void set(int sd, unsigned options, const std::function<int(Option)>& level_of);
};

} // namespace Cindral
