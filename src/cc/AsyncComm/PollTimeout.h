#pragma once

#include <boost/thread/xtime.hpp>

#include <cstdint>

namespace Cindral {

/// The wait time-out of a reactor thread, computed by Reactor::handle_timeouts.
/// A null duration_ptr (and -1 milliseconds) means an indefinite wait.
class PollTimeout {
public:
  PollTimeout() { set_indefinite(); }
  PollTimeout(const PollTimeout&) = delete;
  PollTimeout& operator=(const PollTimeout&) = delete;

  /// Makes the duration expire - now, borrowing nanoseconds from seconds as needed.
  void set(const boost::xtime& now, const boost::xtime& expire) {
    duration.sec = expire.sec - now.sec;
    duration.nsec = expire.nsec - now.nsec;
    if (duration.nsec < 0) {
      duration.sec -= 1;
      duration.nsec += 1000000000;
    }
    if (duration.sec < 0) {
      duration.sec = 0;
      duration.nsec = 0;
    }
    duration_ptr = &duration;
    duration_millis = static_cast<int32_t>(duration.sec * 1000 + duration.nsec / 1000000);
  }

  void set_indefinite() {
    duration_ptr = nullptr;
    duration.sec = 0;
    duration.nsec = 0;
    duration_millis = -1;
  }

  /// Shortens the wait to at most `millis`.
  void cap_millis(int32_t millis) {
    if (duration_millis >= 0 && duration_millis <= millis)
      return;
    duration.sec = millis / 1000;
    duration.nsec = (millis % 1000) * 1000000;
    duration_ptr = &duration;
    duration_millis = millis;
  }

  int32_t get_millis() const { return duration_millis; }

  boost::xtime* duration_ptr{nullptr};
  boost::xtime duration{};
  int32_t duration_millis{-1};
};

} // namespace Cindral
