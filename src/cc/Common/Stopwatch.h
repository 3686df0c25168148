#pragma once

#include <boost/thread/xtime.hpp>

#include <cstdint>

namespace Cindral {

/// Measures elapsed time across start and stop on the system's UTC wall
/// clock, with microsecond resolution.
class Stopwatch {
public:
  /// Starts running now when not running; does nothing when running.
  void start() { start_at(now()); }

  /// When running, adds the time since the start to the elapsed time and
  /// stops; does nothing when stopped.
  void stop() { stop_at(now()); }

  /// start() with `t` as the current time.
  void start_at(const boost::xtime& t);

  /// stop() with `t` as the current time. A clock stepped back makes the
  /// interval negative.
  void stop_at(const boost::xtime& t);

  /// Sets the elapsed time to zero.
  void clear() { elapsed_time.sec = elapsed_time.nsec = 0; }

  /// Clears, then runs from now.
  void restart() { restart_at(now()); }

  /// restart() with `t` as the current time.
  void restart_at(const boost::xtime& t) {
    clear();
    running = false;
    start_at(t);
  }

  /// The elapsed time in seconds.
  double elapsed() const { return (double)elapsed_time.sec + (double)elapsed_time.nsec / 1e9; }

  /// The rate of a counter that went from `prev` to `curr` in `seconds`
  /// (above 0): 0 when it went down, as a counter that was reset does.
  static double rate(uint64_t prev, uint64_t curr, double seconds) {
    return curr >= prev ? (double)(curr - prev) / seconds : 0.0;
  }

  /// The current UTC time, microsecond resolution.
  static boost::xtime now();

  bool running{false};
  boost::xtime start_time{0, 0};
  boost::xtime elapsed_time{0, 0}; ///< nanoseconds kept in [0, 10^9)
};

} // namespace Cindral
