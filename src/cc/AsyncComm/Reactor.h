#pragma once

#include "AsyncComm/ExpireTimer.h"
#include "AsyncComm/PollTimeout.h"
#include "AsyncComm/ProgressWatch.h"
#include "AsyncComm/RequestCache.h"

#include <boost/thread/xtime.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <poll.h>

namespace Cindral {

class IOHandler;
class DispatchHandler;

/// One slot of the poll table: the descriptor with its requested events, and the
/// I/O handler that owns it (null for the interrupt socket and for free slots).
struct PollDescriptorT {
  struct pollfd pollfd;
  IOHandler* handler;
};

/// The state of one event loop: its epoll set or poll table, the loopback
/// datagram socket through which other threads wake it, the requests sent through
/// its connections that await a response, its timers, and the handlers that are
/// to leave it. Driven by exactly one reactor thread (ReactorRunner).
class Reactor {
public:
  Reactor();
  ~Reactor();
  Reactor(const Reactor&) = delete;
  Reactor& operator=(const Reactor&) = delete;

  /// Wakes the reactor thread's current or next wait.
  int poll_loop_interrupt();

  /// Re-arms the interrupt socket at the end of a pass (level-triggered epoll).
  int poll_loop_continue();

  int add_poll_interest(int sd, short events, IOHandler* handler);
  int modify_poll_interest(int sd, short events);
  int remove_poll_interest(int sd);
  void fetch_poll_array(std::vector<struct pollfd>& fdarray, std::vector<IOHandler*>& handlers);

  void add_request(uint32_t id, IOHandler* handler, DispatchHandler* dh, boost::xtime& expire);
  /// Takes the request with this id out when it was sent through handler.
  bool remove_request(uint32_t id, IOHandler* handler, DispatchHandler*& dh);

  void add_timer(const ExpireTimer& timer);
  void cancel_timer(const DispatchHandlerPtr& handler);

  /// Has the reactor thread call the handler's handle_wakeup on its next pass. Any thread. A
  /// wake-up never depends on the handler's poll interest, so nothing that changes the interest
  /// meanwhile can lose it; the caller keeps the handler alive until it has returned.
  void wake(IOHandler* handler);
  /// Takes the handlers woken since the last call (the reactor thread).
  void take_woken(std::vector<IOHandler*>& woken);
  /// Forgets a handler that is being destroyed with a wake-up still pending.
  void forget_woken(IOHandler* handler);

  void schedule_removal(IOHandler* handler);
  void get_removed_handlers(std::set<IOHandler*>& dst);
  /// Forgets a handler that is being purged, so that no stale pointer to it
  /// survives in the removal set into the next pass.
  void forget_removal(IOHandler* handler);

  /// Fails the pending requests of a handler that is leaving the loop, delivering
  /// one ERROR event with the given code for each, newest first.
  void purge_requests(IOHandler* handler, int error);

  void handle_timeouts(PollTimeout& next_timeout);

  /// Handlers whose traffic is under way, watched for stalls; the reactor thread's own.
  ProgressWatch& progress_watch() { return m_progress_watch; }

  int poll_fd() const { return m_poll_fd; }
  int interrupt_sd() const { return m_interrupt_sd; }

  /// Size of the poll table (poll mode); for tests.
  size_t poll_table_size();
  /// Number of wake-ups made so far; for tests.
  uint64_t interrupt_count();
  /// The time for which the current wait was computed (zero when indefinite).
  boost::xtime next_wakeup();

private:
  int poll_loop_interrupt_unlocked();
  void deliver_timeout(IOHandler* handler, DispatchHandler* dh, int error);

  int m_poll_fd{-1};
  std::mutex m_mutex;
  std::mutex m_polldata_mutex;
  RequestCache m_request_cache;
  std::vector<ExpireTimer> m_timer_heap;
  int m_interrupt_sd{-1};
  bool m_interrupt_in_progress{false};
  std::vector<PollDescriptorT> m_polldata;
  boost::xtime m_next_wakeup{};
  std::set<IOHandler*> m_removed_handlers;
  std::vector<IOHandler*> m_woken;
  /// Whether m_woken may hold handlers: the reactor thread looks without the mutex.
  std::atomic<bool> m_has_woken{false};
  uint64_t m_interrupt_count{0};
  ProgressWatch m_progress_watch;
};

using ReactorPtr = std::shared_ptr<Reactor>;

} // namespace Cindral
