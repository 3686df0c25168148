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

  /// Aligns the registration with the callback's poll_interest (reactor thread).
  void update_poll_interest();

protected:
  bool handle(uint32_t events, time_t arrival_time) override;

private:
  RawSocketHandler* m_handler;
};

} // namespace Cindral
