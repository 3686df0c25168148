#pragma once

#include "AsyncComm/ResponseCallback.h"

#include <cstdint>

namespace Cindral::FsBroker::Lib::Response::Callback {

/// Answers LENGTH requests.
class Length : public ResponseCallback {
public:
  Length(Comm* comm, EventPtr& event) : ResponseCallback(comm, event) {}

  /// Sends the file's length; returns the result of the send.
  int response(uint64_t length);
};

} // namespace Cindral::FsBroker::Lib::Response::Callback
