#pragma once

namespace Cindral {

/// Callback through which a caller serves a socket of its own under a reactor
/// (Comm::register_socket). Every call comes on the reactor thread with no lock
/// of the messaging layer held.
class RawSocketHandler {
public:
  virtual ~RawSocketHandler() = default;

  /// The socket is ready; events holds IOHandler::POLL_READ and/or POLL_WRITE.
  /// Returns true to keep serving the socket, false when finished with it.
  virtual bool handle(int sd, int events) = 0;

  /// The raw handler is being destroyed; the socket may be released now.
  virtual void deregister(int sd) = 0;

  /// The interest bits (POLL_READ, POLL_WRITE) wanted from now on.
  virtual int poll_interest(int sd) = 0;
};

} // namespace Cindral
