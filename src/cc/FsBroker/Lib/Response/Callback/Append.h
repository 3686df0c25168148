#pragma once

#include "AsyncComm/ResponseCallback.h"

#include <cstdint>

namespace Cindral::FsBroker::Lib::Response::Callback {

/// Answers APPEND requests.
class Append : public ResponseCallback {
public:
  Append(Comm* comm, EventPtr& event) : ResponseCallback(comm, event) {}

  /// Sends the offset the data was written at and the bytes written; returns the result of the
  /// send.
  int response(uint64_t offset, uint32_t amount);
};

} // namespace Cindral::FsBroker::Lib::Response::Callback
