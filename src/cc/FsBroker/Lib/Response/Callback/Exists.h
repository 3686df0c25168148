#pragma once

#include "AsyncComm/ResponseCallback.h"

#include <cstdint>

namespace Cindral::FsBroker::Lib::Response::Callback {

/// Answers EXISTS requests.
class Exists : public ResponseCallback {
public:
  Exists(Comm* comm, EventPtr& event) : ResponseCallback(comm, event) {}

  /// Sends whether the path exists; returns the result of the send.
  int response(bool exists);
};

} // namespace Cindral::FsBroker::Lib::Response::Callback
