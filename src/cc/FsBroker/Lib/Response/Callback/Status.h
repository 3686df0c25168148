#pragma once

#include "AsyncComm/ResponseCallback.h"
#include "Common/Status.h"

namespace Cindral::FsBroker::Lib::Response::Callback {

/// Answers STATUS requests.
class Status : public ResponseCallback {
public:
  Status(Comm* comm, EventPtr& event) : ResponseCallback(comm, event) {}

  /// Sends a copy of `status`'s code and text; returns the result of the send.
  int response(Cindral::Status& status);
};

} // namespace Cindral::FsBroker::Lib::Response::Callback
