#pragma once

#include "AsyncComm/CommHeader.h"
#include "AsyncComm/Event.h"

#include <cstddef>

namespace Cindral {

/// One unit of work for an application queue, bound to the event it was created for. Owned by the
/// queue from the moment it is added; run once on a worker thread and then deleted.
class ApplicationHandler {
public:
  ApplicationHandler(EventPtr& event)
      : m_event(event), m_urgent(event && (event->header.flags & CommHeader::FLAG_URGENT)) {}

  virtual ~ApplicationHandler() = default;

  /// Does the work, without any queue lock held.
  virtual void run() = 0;

  /// How many bytes the answer may take when that may be much, as a dispatch handler tells its
  /// connection (DispatchHandler::expected_response_size); 0 for a small answer.
  virtual size_t answer_size() const { return 0; }

  /// Whether the request has waited longer than its time-out since it arrived. Only requests
  /// stamped with an arrival time can expire; a zero time-out is changed to 120000 ms.
  bool is_expired();

  bool is_urgent() const { return m_urgent; }

  /// The group id the queue serialises on (0 for none).
  uint64_t get_group_id() const { return m_event ? m_event->group_id : 0; }

protected:
  EventPtr m_event;
  bool m_urgent;
};

} // namespace Cindral
