#pragma once

#include "AsyncComm/ResponseCallback.h"

#include <cstdint>

namespace Cindral::FsBroker::Lib::Response::Callback {

/// Answers OPEN and CREATE requests.
class Open : public ResponseCallback {
public:
  Open(Comm* comm, EventPtr& event) : ResponseCallback(comm, event) {}

  /// Sends the new file descriptor; returns the result of the send.
  int response(int32_t fd);
};

} // namespace Cindral::FsBroker::Lib::Response::Callback
