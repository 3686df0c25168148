#pragma once

#include "AsyncComm/PollTimeout.h"

#include <atomic>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Cindral {

class IOHandler;

/// The handlers of one reactor whose traffic is under way and waits on their peers (a message
/// being read, answers the peer has not taken) or that wait for room: looked at once a second by
/// the reactor thread, whose own they are. A handler judged to have nothing under way leaves the
/// watch; it has cleared its watched flag itself, under its own lock, so that traffic that begins
/// to wait on the peer from then on finds it unwatched and has it watched again.
class ProgressWatch {
public:
  void add(IOHandler* handler);
  void remove(IOHandler* handler);
  bool empty() const { return m_handlers.empty(); }

  /// A handler whose traffic has stalled, and in which direction (true: incoming).
  using Stalled = std::pair<IOHandler*, bool>;
  /// Once a second: judges every watched handler, takes out those that have stalled (into
  /// `stalled`) and those with nothing under way; keeps the wait short while any is watched.
  /// True when the handlers were judged on this call.
  bool check(int64_t now, PollTimeout& next_timeout, std::vector<Stalled>& stalled);

  /// Called, when set, with each handler judged to have nothing under way, before it leaves the
  /// watch (tests force the order of the threads with it).
  static std::atomic<void (*)(IOHandler*)> ms_idle_hook;

  static constexpr int32_t CHECK_INTERVAL_MS = 1000;

private:
  std::unordered_set<IOHandler*> m_handlers;
  int64_t m_next_check{0};
};

} // namespace Cindral
