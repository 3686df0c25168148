#pragma once

#include "FsBroker/tests/support/BrokerResponse.h"

#include "AsyncComm/DispatchHandler.h"
#include "AsyncComm/Event.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace Cindral::FsBroker::Test {

/// Time-out of every wait for the broker.
constexpr int RESPONSE_TIMEOUT_MS = 20000;

/// The waiting end of one request sent through the messaging layer: receives exactly one event,
/// the response or the error that takes its place.
class PendingResponse : public DispatchHandler {
public:
  void handle(EventPtr& event) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_event = event;
    m_cond.notify_all();
  }

  /// Waits for the answer; a response that was not received after the time-out.
  BrokerResponse wait(int timeout_ms = RESPONSE_TIMEOUT_MS) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                    [&] { return m_event != nullptr; });
    return BrokerResponse(m_event);
  }

  /// True once the answer is in.
  bool answered() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_event != nullptr;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  EventPtr m_event;
};

using PendingResponsePtr = std::shared_ptr<PendingResponse>;

} // namespace Cindral::FsBroker::Test
