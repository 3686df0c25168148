#pragma once

#include "AsyncComm/Reactor.h"

#include <atomic>
#include <memory>
#include <set>
#include <vector>

namespace Cindral {

class HandlerMap;
class IOHandler;

/// The body of one reactor thread: waits on the reactor's sockets, calls the I/O
/// handlers whose sockets are ready, removes finished handlers and lets the
/// reactor deliver request time-outs and timer events.
class ReactorRunner {
public:
  void set_reactor(const ReactorPtr& reactor) { m_reactor = reactor; }

  void operator()();

  /// Purges and destroys the handlers of the set that the handler map lets go.
  void cleanup_and_remove_handlers(std::set<IOHandler*>& handlers);

  static std::atomic<bool> shutdown;
  static std::shared_ptr<HandlerMap> handler_map;
  static std::atomic<bool> record_arrival_time;

private:
  void run_poll();
  void run_epoll();
  struct Wakeup;

  /// Calls a handler whose socket is ready, unless the wake-up removed it already; the
  /// first readable socket of a wake-up sleeps the dispatch delay.
  template <typename EventT>
  void dispatch_ready(IOHandler* handler, EventT* event, bool readable, Wakeup& wakeup,
                      std::set<IOHandler*>& removed);
  /// Reads the arrival time of the wake-up's messages, once, before the first handler is
  /// called, when arrival times are recorded.
  static void stamp(Wakeup& wakeup);
  /// Runs one call of a handler; true when it is finished, or let an exception escape.
  template <typename Call>
  bool dispatch(IOHandler* handler, Call call);
  /// Removes the wake-up's finished handlers and delivers what has timed out; true when
  /// the loop is to stop.
  bool finish_wakeup(std::set<IOHandler*>& removed, PollTimeout& timeout, Wakeup& wakeup);
  /// Calls the handlers woken since the last pass (Reactor::wake).
  void dispatch_woken(Wakeup& wakeup, std::set<IOHandler*>& removed);
  /// Ends the connections whose traffic has stalled.
  void end_stalled_handlers(PollTimeout& timeout);

  ReactorPtr m_reactor;
  std::vector<IOHandler*> m_woken;
};

} // namespace Cindral
