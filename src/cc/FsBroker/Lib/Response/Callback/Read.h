#pragma once

#include "AsyncComm/ResponseCallback.h"
#include "Common/StaticBuffer.h"

#include <cstdint>

namespace Cindral::FsBroker::Lib::Response::Callback {

/// Answers READ and PREAD requests.
class Read : public ResponseCallback {
public:
  Read(Comm* comm, EventPtr& event) : ResponseCallback(comm, event) {}

  /// Sends the bytes of `buffer`, read from `offset`. The bytes are not copied: an owning
  /// buffer hands them to the message and is left empty; the bytes of a buffer that does not
  /// own them must stay valid until they have been written. Returns the result of the send.
  int response(uint64_t offset, StaticBuffer& buffer);
};

} // namespace Cindral::FsBroker::Lib::Response::Callback
