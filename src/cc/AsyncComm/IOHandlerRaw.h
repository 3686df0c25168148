#pragma once

#include "AsyncComm/IOHandler.h"
#include "AsyncComm/RawSocketHandler.h"

namespace Cindral {

/// Puts a caller's socket under a reactor: forwards readiness to a
/// RawSocketHandler and follows the interest it asks for. The socket stays the
/// caller's and is never closed here.
class IOHandlerRaw : public IOHandler {
public:
  IOHandlerRaw(int sd, const InetAddr& addr, RawSocketHandler* rhp);
  ~IOHandlerRaw() override;

  bool handle_event(struct pollfd* event, time_t arrival_time) override;
  bool handle_event(struct epoll_event* event, time_t arrival_time) override;

  /// Aligns the registration with the callback's poll_interest (reactor thread).
  void update_poll_interest();

private:
  bool handle(uint32_t events, bool use_poll);

  RawSocketHandler* m_handler;
};

} // namespace Cindral
