#include "AsyncComm/ReactorRunner.h"

#include "AsyncComm/HandlerMap.h"
#include "AsyncComm/IOHandlerData.h"
#include "AsyncComm/MemoryPool.h"
#include "AsyncComm/ProgressWatch.h"
#include "AsyncComm/ReactorFactory.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/Logger.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>

namespace Cindral {

std::atomic<bool> ReactorRunner::shutdown{false};
std::shared_ptr<HandlerMap> ReactorRunner::handler_map;
std::atomic<bool> ReactorRunner::record_arrival_time{false};

void ReactorRunner::operator()() {
  if (ReactorFactory::use_poll)
    run_poll();
  else
    run_epoll();
}

template <typename Call>
bool ReactorRunner::dispatch(IOHandler* handler, Call call) {
  // Nothing a handler or a dispatch handler throws may end the reactor thread:
  // the handler that let it escape is taken out of the loop instead.
  try {
    return call();
  } catch (Exception& e) {
    CINDRAL_ERROR_OUT << e << CINDRAL_END;
  } catch (std::exception& e) {
    CINDRAL_ERRORF("handle_event: %s", e.what());
  }
  handler_map->decomission_handler(handler);
  return true;
}

/// What one wake-up of the loop has done so far: the dispatch delay is slept and the
/// arrival time read at most once a wake-up.
struct ReactorRunner::Wakeup {
  bool delayed{false};
  bool stamped{false};
  time_t arrival_time{0};
};

template <typename EventT>
void ReactorRunner::dispatch_ready(IOHandler* handler, EventT* event, bool readable, Wakeup& wakeup,
                                   std::set<IOHandler*>& removed) {
  if (handler == nullptr || removed.count(handler))
    return;
  if (readable && ReactorFactory::ms_dispatch_delay > 0 && !wakeup.delayed) {
    poll(nullptr, 0, ReactorFactory::ms_dispatch_delay);
    wakeup.delayed = true;
  }
  // Any handler may read: a hang-up or write readiness can let it go on with bytes it kept.
  stamp(wakeup);
  if (dispatch(handler, [&] { return handler->handle_event(event, wakeup.arrival_time); }))
    removed.insert(handler);
}

void ReactorRunner::stamp(Wakeup& wakeup) {
  if (record_arrival_time && !wakeup.stamped) {
    wakeup.arrival_time = time(nullptr);
    wakeup.stamped = true;
  }
}

void ReactorRunner::dispatch_woken(Wakeup& wakeup, std::set<IOHandler*>& removed) {
  m_reactor->take_woken(m_woken);
  // A woken handler reads what waited for room.
  if (!m_woken.empty())
    stamp(wakeup);
  for (IOHandler* handler : m_woken) {
    if (removed.count(handler))
      continue;
    if (dispatch(handler, [&] { return handler->handle_wakeup(wakeup.arrival_time); }))
      removed.insert(handler);
  }
  m_woken.clear();
}

bool ReactorRunner::finish_wakeup(std::set<IOHandler*>& removed, PollTimeout& timeout,
                                  Wakeup& wakeup) {
  dispatch_woken(wakeup, removed);
  if (!removed.empty())
    cleanup_and_remove_handlers(removed);
  m_reactor->handle_timeouts(timeout);
  end_stalled_handlers(timeout);
  return shutdown;
}

void ReactorRunner::end_stalled_handlers(PollTimeout& timeout) {
  std::vector<ProgressWatch::Stalled> stalled;
  // While handlers are watched (some wait for room), the pool looks at its waiters too.
  if (m_reactor->progress_watch().check(MemoryPool::monotonic_ms(), timeout, stalled) &&
      ReactorFactory::memory_pool())
    ReactorFactory::memory_pool()->tick();
  for (auto [handler, incoming] : stalled) {
    CINDRAL_WARNF("Closing connection to %s: %s made no progress for %u ms",
                  InetAddr::format(handler->get_address()).c_str(),
                  incoming ? "its incoming message" : "the answers to its peer",
                  (unsigned)IOHandlerData::ms_stall_timeout_ms);
    handler->set_error(Error::REQUEST_TIMEOUT);
    handler_map->decomission_handler(handler);
  }
}

void ReactorRunner::run_poll() {
  PollTimeout timeout;
  std::set<IOHandler*> removed;
  std::vector<struct pollfd> fdarray;
  std::vector<IOHandler*> handlers;

  m_reactor->fetch_poll_array(fdarray, handlers);
  for (;;) {
    int n = poll(fdarray.data(), fdarray.size(), timeout.get_millis());
    if (n < 0) {
      if (errno != EINTR) {
        if (shutdown)
          return;
        if (errno != ENOMEM)
          CINDRAL_FATALF("poll() failed : %s", strerror(errno));
        // The kernel is short of memory for a moment: wait a little and poll again.
        CINDRAL_ERRORF("poll() failed : %s", strerror(errno));
        ::poll(nullptr, 0, 10);
      }
      n = 0;
      for (auto& pfd : fdarray)
        pfd.revents = 0;
    }
    Wakeup wakeup;
    m_reactor->get_removed_handlers(removed);
    if (!shutdown)
      CINDRAL_DEBUGF("poll returned %d events", n);

    for (size_t i = 0; i < fdarray.size(); ++i) {
      if (fdarray[i].revents == 0)
        continue;
      if (fdarray[i].fd == m_reactor->interrupt_sd()) {
        char buf[8];
        if (::recv(fdarray[i].fd, buf, 8, 0) < 0 && errno != EAGAIN && errno != EINTR)
          CINDRAL_ERRORF("recv(interrupt_sd) failed - %s", strerror(errno));
      }
      dispatch_ready(handlers[i], &fdarray[i], (fdarray[i].revents & POLLIN) != 0, wakeup, removed);
    }
    if (finish_wakeup(removed, timeout, wakeup))
      return;
    m_reactor->fetch_poll_array(fdarray, handlers);
  }
}

void ReactorRunner::run_epoll() {
  PollTimeout timeout;
  std::set<IOHandler*> removed;
  struct epoll_event events[256];

  for (;;) {
    int n = epoll_wait(m_reactor->poll_fd(), events, 256, timeout.get_millis());
    if (n < 0) {
      if (errno != EINTR) {
        if (shutdown)
          return;
        CINDRAL_FATALF("epoll_wait(%d) failed : %s", m_reactor->poll_fd(), strerror(errno));
      }
      n = 0;
    }
    Wakeup wakeup;
    m_reactor->get_removed_handlers(removed);
    if (!shutdown)
      CINDRAL_DEBUGF("epoll_wait returned %d events", n);

    for (int i = 0; i < n; ++i)
      dispatch_ready(static_cast<IOHandler*>(events[i].data.ptr), &events[i],
                     (events[i].events & EPOLLIN) != 0, wakeup, removed);
    if (finish_wakeup(removed, timeout, wakeup))
      return;
  }
}

void ReactorRunner::cleanup_and_remove_handlers(std::set<IOHandler*>& handlers) {
  for (IOHandler* handler : handlers) {
    CINDRAL_EXPECT(handler);
    // Only handlers of this reactor are purged here; another reactor's handler
    // is that reactor thread's business.
    if (handler->get_reactor().get() != m_reactor.get())
      continue;
    if (!handler_map->destroy_ok(handler))
      continue;

    m_reactor->purge_requests(handler, Error::COMM_BROKEN_CONNECTION);

    handler->stop_polling();
    m_reactor->forget_removal(handler);
    handler_map->purge_handler(handler);
  }
  handlers.clear();
}

} // namespace Cindral
