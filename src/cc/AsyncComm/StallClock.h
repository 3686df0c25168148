#pragma once

#include <cstddef>
#include <cstdint>

namespace Cindral {

/// How long traffic in one direction of a connection has waited on its peer without a step of
/// progress. It runs only while the peer holds things up (a message it is sending, answers it is
/// to take); time the connection spends waiting for anything else is not counted against it.
class StallClock {
public:
  /// The traffic waits on the peer from `now`, with a fresh step (a new message, a wait ended).
  void restart(int64_t now) {
    m_running = true;
    m_since = now;
    m_bytes = 0;
  }
  /// As restart, unless the clock runs already.
  void start(int64_t now) {
    if (!m_running)
      restart(now);
  }
  void stop() { m_running = false; }
  bool running() const { return m_running; }

  /// The peer moved `bytes`; once `step` bytes have moved since the last step, the clock starts
  /// over.
  void moved(size_t bytes, size_t step, int64_t now) {
    if (!m_running)
      return;
    m_bytes += bytes;
    if (m_bytes >= step) {
      m_since = now;
      m_bytes = 0;
    }
  }

  /// Whether no step has moved for longer than `timeout_ms`.
  bool stalled(int64_t now, int64_t timeout_ms) const {
    return m_running && now - m_since > timeout_ms;
  }

private:
  bool m_running{false};
  int64_t m_since{0};
  size_t m_bytes{0};
};

} // namespace Cindral
