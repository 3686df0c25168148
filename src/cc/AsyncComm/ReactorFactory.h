#pragma once

#include "AsyncComm/MemoryPool.h"
#include "AsyncComm/Reactor.h"

#include <boost/thread/thread.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

namespace Cindral {

/// Creates, once per process, the reactors of the messaging layer and one thread
/// for each, and hands reactors out to new I/O handlers in turn. The last
/// reactor carries no I/O handlers and serves the timers of Comm.
class ReactorFactory {
public:
  /// The waiting mechanism of the process.
  enum class PollMode { EDGE_TRIGGERED, LEVEL_TRIGGERED, POLL };

  /// Largest reactor count initialize accepts.
  static constexpr int MAX_REACTORS = 256;

  /// Creates the handler map and starts reactor_count + 1 reactors with their
  /// threads; a second call does nothing. Throws on a count below 1 or above
  /// MAX_REACTORS and on a wrongly typed "Comm.UsePoll" or "Comm.DispatchDelay".
  static void initialize(uint16_t reactor_count);

  /// Stops and joins the reactor threads and drops the reactors and the handler map.
  static void destroy();

  /// The next connection reactor in turn (never the timer reactor).
  static void get_reactor(ReactorPtr& reactor);

  /// The last reactor, which serves timers only.
  static void get_timer_reactor(ReactorPtr& reactor);

  /// The waiting mechanism for a kernel version, compared as a whole version:
  /// poll() below 2.5 or when asked for, level-triggered epoll below 2.6.17,
  /// edge-triggered epoll from 2.6.17 on.
  static PollMode choose_poll_mode(int major, int minor, int patch, bool use_poll_option);

  /// Parses the leading "major.minor.patch" of a kernel release string; missing
  /// parts read as 0.
  static void parse_kernel_version(const char* release, int& major, int& minor, int& patch);

  /// Whether the reactors wait with edge-triggered epoll.
  static bool edge_triggered() { return !use_poll && ms_epollet; }

  /// The room that the connections of the process share: a pool sized for this host, made by
  /// initialize (and dropped by destroy).
  static const MemoryPoolPtr& memory_pool() { return ms_memory_pool; }
  /// Replaces it; only while there are no connections (start-up, tests).
  static void set_memory_pool(const MemoryPoolPtr& pool) { ms_memory_pool = pool; }

  static std::vector<ReactorPtr> ms_reactors;
  static boost::thread_group ms_threads;
  static std::mt19937 rng;
  static bool use_poll;
  static bool ms_epollet;
  static bool proxy_master;
  static bool verbose;
  static std::mutex ms_mutex;
  static std::atomic<int32_t> ms_next_reactor;
  /// "Comm.DispatchDelay" in milliseconds (a testing aid), read at start-up.
  static int32_t ms_dispatch_delay;

private:
  static MemoryPoolPtr ms_memory_pool;
};

} // namespace Cindral
