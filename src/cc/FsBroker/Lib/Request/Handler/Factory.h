#pragma once

#include "FsBroker/Lib/Broker.h"

#include "AsyncComm/ApplicationHandler.h"
#include "AsyncComm/Comm.h"
#include "AsyncComm/Event.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

/// Makes the request handler for a request's command code.
class Factory {
public:
  /// Returns a new handler for the command of `event`'s header, which the caller hands to the
  /// application queue. Throws INVALID_METHOD_IDENTIFIER, with the code in decimal as the
  /// message, for SHUTDOWN (handled by the connection handler) and for unknown codes.
  static ApplicationHandler* create(Comm* comm, Broker* broker, EventPtr& event);
};

} // namespace Cindral::FsBroker::Lib::Request::Handler
