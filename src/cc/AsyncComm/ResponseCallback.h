#pragma once

#include "AsyncComm/CommBuf.h"
#include "AsyncComm/Event.h"
#include "Common/String.h"

#include <functional>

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

  /// Sends an answer built by the caller to the request's peer; 0 or the code of
  /// Comm::send_response.
  int send(CommBufPtr& cbuf);

  /// Whether the last answer sent was queued but had not left whole when sending returned.
  bool answer_pending() const { return m_sent && !m_sent->written(); }

  /// Has `report` called with the error code when the last answer sent had not left whole when
  /// sending returned and its connection breaks before it leaves (see CommBuf::on_unsent).
  void on_unsent(std::function<void(int error)> report) {
    if (m_sent)
      m_sent->on_unsent(std::move(report));
  }

  /// Largest message an error response carries.
  static constexpr size_t MAX_ERROR_MESSAGE = 32767;

  /// The request this callback answers (its peer address names the requesting connection).
  EventPtr& get_event() { return m_event; }

protected:
  Comm* m_comm;
  EventPtr m_event;
  /// The last answer sent.
  CommBufPtr m_sent;
};

} // namespace Cindral
