#pragma once

#include "AsyncComm/Event.h"

#include <memory>

namespace Cindral {

/// Receiver of the events of the messaging layer. `handle` is always called on a reactor thread
/// with no messaging lock held, so it may send, arm timers or connect; long work belongs on an
/// application queue.
class DispatchHandler : public std::enable_shared_from_this<DispatchHandler> {
public:
  virtual ~DispatchHandler() = default;

  virtual void handle(EventPtr& event) = 0;
};

typedef std::shared_ptr<DispatchHandler> DispatchHandlerPtr;

} // namespace Cindral
