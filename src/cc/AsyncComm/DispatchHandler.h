#pragma once

#include "AsyncComm/Event.h"

#include <cstddef>
#include <memory>

namespace Cindral {

/// Receiver of the events of the messaging layer. `handle` is always called on a reactor thread
/// with no messaging lock held, so it may send, arm timers or connect; long work belongs on an
/// application queue.
class DispatchHandler : public std::enable_shared_from_this<DispatchHandler> {
public:
  virtual ~DispatchHandler() = default;

  virtual void handle(EventPtr& event) = 0;

  /// How many bytes the answer to a request may take when that may be much (a read's amount;
  /// SIZE_MAX when nobody knows before it is made); 0 for a small answer. A request whose answer
  /// may be large is handed on once its connection has room for it (see MemoryAccount). Called on
  /// the reactor thread before `handle`.
  virtual size_t expected_response_size(EventPtr& event) {
    (void)event;
    return 0;
  }
};

typedef std::shared_ptr<DispatchHandler> DispatchHandlerPtr;

} // namespace Cindral
