#pragma once

#include "AsyncComm/Event.h"
#include "Common/String.h"

namespace Cindral {

class Comm;

/// The answering side of one received request: sends the plain success and
/// error responses to the request's peer. Typed callbacks derive from it and add
/// their own response operations.
class ResponseCallback {
public:
  ResponseCallback(Comm* comm, EventPtr& event) : m_comm(comm), m_event(event) {}
  virtual ~ResponseCallback() = default;

  /// Sends an error response carrying error and msg (cut to 32767 bytes).
  /// Returns 0 or the code of Comm::send_response.
  virtual int error(int error, const String& msg);

  /// Sends a success response without a record.
  virtual int response_ok();

  /// Largest message an error response carries.
  static constexpr size_t MAX_ERROR_MESSAGE = 32767;

  /// The request this callback answers (its peer address names the requesting connection).
  EventPtr& get_event() { return m_event; }

protected:
  Comm* m_comm;
  EventPtr m_event;
};

} // namespace Cindral
