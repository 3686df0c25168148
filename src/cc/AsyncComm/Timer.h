#pragma once

#include <chrono>
#include <cstdint>

namespace Cindral {

/// A countdown of milliseconds. Each time the remainder is asked for while it
/// runs, the whole milliseconds elapsed since the start are subtracted (never
/// below 0) and the start is reset to now.
class Timer {
public:
  explicit Timer(uint32_t millis, bool start_now = false) : m_remaining(millis) {
    if (start_now)
      start();
  }

  void start() {
    if (!m_running) {
      m_start = std::chrono::steady_clock::now();
      m_running = true;
    }
  }

  void stop() {
    remaining();
    m_running = false;
  }

  bool is_running() const { return m_running; }

  uint32_t remaining() {
    if (m_running) {
      auto now = std::chrono::steady_clock::now();
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_start).count();
      m_remaining = elapsed >= m_remaining ? 0 : m_remaining - static_cast<uint32_t>(elapsed);
      m_start += std::chrono::milliseconds(elapsed);
    }
    return m_remaining;
  }

  bool expired() { return remaining() == 0; }

private:
  std::chrono::steady_clock::time_point m_start;
  bool m_running{false};
  uint32_t m_remaining;
};

} // namespace Cindral
