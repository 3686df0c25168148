/*
 * Keeps the books of one event loop: the wake-up socket, the poll table, pending requests, timers,
 * and handlers woken or due for removal. Other threads change this state under a mutex and, where
 * the running wait must notice, interrupt it. handle_timeouts takes out what has expired, delivers
 * it with the mutex released, and computes how long the next wait may last. The poll table has a
 * mutex of its own, taken before m_mutex where both are held. The wake-up works differently for
 * poll, edge-triggered epoll and level-triggered epoll.
 */
#include "AsyncComm/Reactor.h"

#include "AsyncComm/IOHandler.h"
#include "AsyncComm/ReactorFactory.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/InetAddr.h"
#include "Common/Logger.h"
#include "Common/Time.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Cindral {

namespace {

bool xtime_earlier(const boost::xtime& a, const boost::xtime& b) {
  return a.sec < b.sec || (a.sec == b.sec && a.nsec < b.nsec);
}

bool xtime_is_zero(const boost::xtime& t) {
  return t.sec == 0 && t.nsec == 0;
}

} // namespace

Reactor::Reactor() {
  if (!ReactorFactory::use_poll) {
    m_poll_fd = epoll_create(256);
    if (m_poll_fd < 0) {
      perror("epoll_create");
      exit(1);
    }
  }

  // A loopback datagram socket connected to itself: other threads send to it to
  // wake the loop, and no other local sender can reach it.
  InetAddr addr;
  for (;;) {
    m_interrupt_sd = socket(AF_INET, SOCK_DGRAM, 0);
    if (m_interrupt_sd < 0) {
      CINDRAL_ERRORF("socket() failure: %s", strerror(errno));
      exit(1);
    }
    int flags = fcntl(m_interrupt_sd, F_GETFL, 0);
    // Non-blocking, so that reading the socket empty ends with EAGAIN instead of hanging the
    // reactor thread, and a send cannot block a thread that holds m_mutex.
    fcntl(m_interrupt_sd, F_SETFL, flags | O_NONBLOCK);
    // Picks a port from 49152 to 65534; one already in use leads to a new socket and another pick.
    uint16_t port = static_cast<uint16_t>(49152 + (ReactorFactory::rng() % 16383));
    addr = InetAddr(INADDR_LOOPBACK, port);
    if (bind(m_interrupt_sd, reinterpret_cast<const sockaddr*>(&addr), sizeof(sockaddr_in)) == 0)
      break;
    // Saved because close may overwrite errno.
    int saved_errno = errno;
    ::close(m_interrupt_sd);
    if (saved_errno != EADDRINUSE)
      CINDRAL_FATALF("bind(%s) failure: %s", InetAddr::format(addr).c_str(), strerror(saved_errno));
  }

  if (connect(m_interrupt_sd, reinterpret_cast<const sockaddr*>(&addr), sizeof(sockaddr_in)) < 0)
    CINDRAL_FATALF("connect(interrupt_sd) to port %d failed - %s", (int)ntohs(addr.sin_port),
                   strerror(errno));

  if (ReactorFactory::use_poll) {
    std::lock_guard<std::mutex> lock(m_polldata_mutex);
    m_polldata.resize(m_interrupt_sd + 1, PollDescriptorT{{-1, 0, 0}, nullptr});
    m_polldata[m_interrupt_sd].pollfd.fd = m_interrupt_sd;
    m_polldata[m_interrupt_sd].pollfd.events = POLLIN;
    CINDRAL_EXPECT(poll_loop_interrupt_unlocked() == Error::OK);
  } else if (ReactorFactory::ms_epollet) {
    struct epoll_event event {};
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    event.data.ptr = nullptr;
    if (epoll_ctl(m_poll_fd, EPOLL_CTL_ADD, m_interrupt_sd, &event) < 0) {
      CINDRAL_ERRORF(
          "epoll_ctl(%d, EPOLL_CTL_ADD, %d, EPOLLIN|EPOLLOUT|POLLRDHUP|EPOLLET) failed : %s",
          m_poll_fd, m_interrupt_sd, strerror(errno));
      exit(1);
    }
  } else {
    struct epoll_event event {};
    // No events are asked for while idle; poll_loop_interrupt_unlocked turns EPOLLOUT on to wake
    // the loop.
    event.events = 0;
    event.data.ptr = nullptr;
    if (epoll_ctl(m_poll_fd, EPOLL_CTL_ADD, m_interrupt_sd, &event) < 0) {
      CINDRAL_ERRORF("epoll_ctl(%d, EPOLL_CTL_ADD, %d, 0) failed : %s", m_poll_fd, m_interrupt_sd,
                     strerror(errno));
      exit(1);
    }
  }
  m_next_wakeup.sec = 0;
  m_next_wakeup.nsec = 0;
}

Reactor::~Reactor() {
  poll_loop_interrupt_unlocked();
  if (m_interrupt_sd >= 0)
    ::close(m_interrupt_sd);
  if (m_poll_fd >= 0)
    ::close(m_poll_fd);
}

int Reactor::poll_loop_interrupt() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return poll_loop_interrupt_unlocked();
}

// Callers hold m_mutex, except the constructor and the destructor; it must not be locked here,
// since one thread cannot lock a std::mutex twice.
int Reactor::poll_loop_interrupt_unlocked() {
  m_interrupt_in_progress = true;
  // handle_timeouts compares this count to notice wake-ups made while it had the mutex released.
  m_interrupt_count++;

  if (ReactorFactory::use_poll) {
    ssize_t n;
    while ((n = ::send(m_interrupt_sd, "1", 1, 0)) < 0 && errno == EINTR)
      ;
    if (n < 0 && errno != EAGAIN && errno != ENOBUFS) {
      CINDRAL_ERRORF("send(interrupt_sd) failed - %s", strerror(errno));
      return Error::COMM_SEND_ERROR;
    }
    return Error::OK;
  }

  if (!ReactorFactory::ms_epollet) {
    struct epoll_event event {};
    // Nothing is sent in this mode: the socket is writable, so asking for EPOLLOUT makes the wait
    // return at once, and goes on doing so until poll_loop_continue takes it back.
    event.events = EPOLLOUT;
    event.data.ptr = nullptr;
    if (epoll_ctl(m_poll_fd, EPOLL_CTL_MOD, m_interrupt_sd, &event) < 0)
      return Error::COMM_POLL_ERROR;
    return Error::OK;
  }

  // Edge-triggered: the arrival of the datagram is the edge, even though it is
  // read straight back.
  ssize_t n;
  while ((n = ::send(m_interrupt_sd, "1", 1, 0)) < 0 && errno == EINTR)
    ;
  if (n < 0) {
    CINDRAL_ERRORF("send(interrupt_sd) failed - %s", strerror(errno));
    return Error::COMM_SEND_ERROR;
  }
  char buf[8];
  while ((n = ::recv(m_interrupt_sd, buf, 1, 0)) < 0 && errno == EINTR)
    ;
  if (n < 0 && errno != EAGAIN) {
    CINDRAL_ERRORF("recv(interrupt_sd) failed - %s", strerror(errno));
    return Error::COMM_RECEIVE_ERROR;
  }
  return Error::OK;
}

int Reactor::poll_loop_continue() {
  if (!ReactorFactory::use_poll && !ReactorFactory::ms_epollet && m_interrupt_in_progress) {
    char buf[8];
    while (::recv(m_interrupt_sd, buf, 8, 0) > 0 || errno == EINTR)
      ;
    struct epoll_event event {};
    // Drops EPOLLOUT again; left on, it would end each wait at once. A failure returns with
    // m_interrupt_in_progress still set, so the next call tries again.
    event.events = EPOLLERR | EPOLLHUP;
    event.data.ptr = nullptr;
    if (epoll_ctl(m_poll_fd, EPOLL_CTL_MOD, m_interrupt_sd, &event) < 0) {
      CINDRAL_ERRORF("epoll_ctl(EPOLL_CTL_MOD, sd=%d) : %s", m_interrupt_sd, strerror(errno));
      return Error::COMM_POLL_ERROR;
    }
  }
  m_interrupt_in_progress = false;
  return Error::OK;
}

int Reactor::add_poll_interest(int sd, short events, IOHandler* handler) {
  std::lock_guard<std::mutex> plock(m_polldata_mutex);
  // Slots are indexed by descriptor: adding 9 to a table of 5 grows it to 10, the slots between
  // being marked free by fd -1.
  if (m_polldata.size() <= static_cast<size_t>(sd))
    m_polldata.resize(sd + 1, PollDescriptorT{{-1, 0, 0}, nullptr});
  m_polldata[sd].pollfd.fd = sd;
  m_polldata[sd].pollfd.events = events;
  m_polldata[sd].pollfd.revents = 0;
  m_polldata[sd].handler = handler;
  int error;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    error = poll_loop_interrupt_unlocked();
  }
  if (error != Error::OK) {
    // The table mutex is still held, so fetch_poll_array never sees a slot whose wake-up failed.
    m_polldata[sd].pollfd.fd = -1;
    m_polldata[sd].pollfd.events = 0;
    m_polldata[sd].handler = nullptr;
  }
  return error;
}

int Reactor::modify_poll_interest(int sd, short events) {
  {
    std::lock_guard<std::mutex> plock(m_polldata_mutex);
    CINDRAL_EXPECT(m_polldata.size() > (size_t)sd);
    // fetch_poll_array hands out copies, so the new events do not reach a wait already running;
    // the interrupt below ends it.
    m_polldata[sd].pollfd.events = events;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  return poll_loop_interrupt_unlocked();
}

int Reactor::remove_poll_interest(int sd) {
  {
    std::lock_guard<std::mutex> plock(m_polldata_mutex);
    CINDRAL_EXPECT(m_polldata.size() > (size_t)sd);
    // The table shrinks only from its end, because the position of a slot is its descriptor. With
    // 10 slots of which 7 and 8 are free, removing 9 leaves 7 slots, while removing 4 would only
    // mark its slot free.
    if (m_polldata.size() == static_cast<size_t>(sd) + 1) {
      m_polldata.resize(sd);
      while (m_polldata.size() > 1 && m_polldata.back().pollfd.fd == -1)
        m_polldata.pop_back();
    } else {
      m_polldata[sd].pollfd.fd = -1;
      m_polldata[sd].pollfd.events = 0;
      m_polldata[sd].handler = nullptr;
    }
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  return poll_loop_interrupt_unlocked();
}

void Reactor::fetch_poll_array(std::vector<struct pollfd>& fdarray,
                               std::vector<IOHandler*>& handlers) {
  std::lock_guard<std::mutex> plock(m_polldata_mutex);
  fdarray.clear();
  handlers.clear();
  for (const auto& slot : m_polldata) {
    // Slots without requested events are left out, since poll would report errors and hang-ups for
    // them anyway. The two arrays stay in step: entry i of one belongs to entry i of the other.
    if (slot.pollfd.fd != -1 && slot.pollfd.events != 0) {
      fdarray.push_back(slot.pollfd);
      fdarray.back().revents = 0;
      handlers.push_back(slot.handler);
    }
  }
}

size_t Reactor::poll_table_size() {
  std::lock_guard<std::mutex> plock(m_polldata_mutex);
  return m_polldata.size();
}

uint64_t Reactor::interrupt_count() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_interrupt_count;
}

boost::xtime Reactor::next_wakeup() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_next_wakeup;
}

void Reactor::add_request(uint32_t id, IOHandler* handler, DispatchHandler* dh,
                          boost::xtime& expire) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_request_cache.insert(id, handler, dh, expire);
  // Interrupts only if the current wait would end too late: with m_next_wakeup at 100, an expiry
  // of 90 wakes the loop and one of 130 does not. Zero stands for an indefinite wait.
  if (xtime_is_zero(m_next_wakeup) || xtime_earlier(expire, m_next_wakeup))
    poll_loop_interrupt_unlocked();
}

bool Reactor::remove_request(uint32_t id, IOHandler* handler, DispatchHandler*& dh) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_request_cache.remove(id, handler, dh);
}

void Reactor::add_timer(const ExpireTimer& timer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_timer_heap.push_back(timer);
  std::push_heap(m_timer_heap.begin(), m_timer_heap.end(), LtTimerHeap());
  poll_loop_interrupt_unlocked();
}

void Reactor::cancel_timer(const DispatchHandlerPtr& handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Removing the handler's timers breaks the heap order, so the heap is rebuilt below. No
  // interrupt is needed: at worst the wait ends early for nothing. A timer that handle_timeouts
  // has already taken out is still delivered.
  auto end = std::remove_if(m_timer_heap.begin(), m_timer_heap.end(),
                            [&](const ExpireTimer& t) { return t.handler.get() == handler.get(); });
  m_timer_heap.erase(end, m_timer_heap.end());
  std::make_heap(m_timer_heap.begin(), m_timer_heap.end(), LtTimerHeap());
}

void Reactor::wake(IOHandler* handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_woken.push_back(handler);
  m_has_woken.store(true);
  poll_loop_interrupt_unlocked();
}

void Reactor::take_woken(std::vector<IOHandler*>& woken) {
  // A wake-up that comes after this look interrupts the next wait.
  if (!m_has_woken.load())
    return;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Cleared under the mutex together with the list: a wake that follows sets the flag again, so
  // its handler is found by the next call.
  m_has_woken.store(false);
  woken.swap(m_woken);
  m_woken.clear();
  // Still under the mutex, so no wake or forget_woken can run between taking the list and clearing
  // the marks.
  for (IOHandler* handler : woken)
    handler->clear_wake_pending();
}

void Reactor::forget_woken(IOHandler* handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_woken.erase(std::remove(m_woken.begin(), m_woken.end(), handler), m_woken.end());
}

void Reactor::schedule_removal(IOHandler* handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_removed_handlers.insert(handler);
  // This timer has no handler: it ends a wait after 200 ms at the latest, and handle_timeouts
  // drops it without delivering an event.
  ExpireTimer timer;
  boost::xtime_get(&timer.expire_time, boost::TIME_UTC_);
  xtime_add_millis(timer.expire_time, 200);
  m_timer_heap.push_back(timer);
  std::push_heap(m_timer_heap.begin(), m_timer_heap.end(), LtTimerHeap());
  poll_loop_interrupt_unlocked();
}

void Reactor::get_removed_handlers(std::set<IOHandler*>& dst) {
  std::lock_guard<std::mutex> lock(m_mutex);
  dst = m_removed_handlers;
  m_removed_handlers.clear();
}

void Reactor::forget_removal(IOHandler* handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_removed_handlers.erase(handler);
}

void Reactor::purge_requests(IOHandler* handler, int error) {
  // Collected under the mutex but delivered without it, since a dispatch handler may call back
  // into add_request or add_timer, which lock it.
  std::vector<DispatchHandler*> purged;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_request_cache.purge_requests(handler, purged);
  }
  for (DispatchHandler* dh : purged)
    deliver_timeout(handler, dh, error);
}

void Reactor::deliver_timeout(IOHandler* handler, DispatchHandler* dh, int error) {
  EventPtr event = std::make_shared<Event>(Event::ERROR, handler->get_address(), error);
  String proxy = handler->get_proxy();
  if (!proxy.empty())
    event->set_proxy(proxy.c_str());
  // Caught and logged here, so that one failing dispatch handler does not keep the remaining
  // requests from getting their events.
  try {
    handler->deliver_event(event, dh);
  } catch (Exception& e) {
    CINDRAL_ERROR_OUT << e << CINDRAL_END;
  } catch (std::exception& e) {
    CINDRAL_ERRORF("dispatch handler failed: %s", e.what());
  }
}

void Reactor::handle_timeouts(PollTimeout& next_timeout) {
  std::vector<std::pair<IOHandler*, DispatchHandler*>> timed_out;
  std::vector<ExpireTimer> expired;

  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    boost::xtime now;
    boost::xtime_get(&now, boost::TIME_UTC_);
    uint64_t interrupts_before = m_interrupt_count;
    timed_out.clear();
    expired.clear();

    IOHandler* handler;
    DispatchHandler* dh;
    boost::xtime next_req{};
    while (m_request_cache.get_next_timeout(now, handler, dh, &next_req))
      timed_out.emplace_back(handler, dh);

    // A zero time means that no request is pending. Otherwise the wait is first set for the next
    // request, and the timers below can only shorten it.
    bool have_req = !xtime_is_zero(next_req);
    if (have_req) {
      next_timeout.set(now, next_req);
      m_next_wakeup = next_req;
    } else {
      next_timeout.set_indefinite();
      m_next_wakeup.sec = 0;
      m_next_wakeup.nsec = 0;
    }

    while (!m_timer_heap.empty()) {
      const ExpireTimer& top = m_timer_heap.front();
      // A timer due exactly now counts as expired.
      if (!xtime_earlier(now, top.expire_time)) {
        expired.push_back(top);
        std::pop_heap(m_timer_heap.begin(), m_timer_heap.end(), LtTimerHeap());
        m_timer_heap.pop_back();
        continue;
      }
      // The front of the heap is the earliest timer, so the first one not yet due settles the
      // wait: with the next request at 105 and this timer at 102, it ends at 102.
      if (!have_req || xtime_earlier(top.expire_time, next_req)) {
        next_timeout.set(now, top.expire_time);
        m_next_wakeup = top.expire_time;
      }
      break;
    }

    lock.unlock();

    for (auto& [h, d] : timed_out)
      deliver_timeout(h, d, Error::REQUEST_TIMEOUT);

    for (auto& timer : expired) {
      if (!timer.handler)
        continue;
      EventPtr event = std::make_shared<Event>(Event::TIMER, InetAddr(), Error::OK);
      try {
        timer.handler->handle(event);
      } catch (Exception& e) {
        CINDRAL_ERROR_OUT << e << CINDRAL_END;
      } catch (std::exception& e) {
        CINDRAL_ERRORF("timer handler failed: %s", e.what());
      }
    }
    // Drops the timers before the mutex is taken again, so that a handler released with them is
    // not released under it.
    expired.clear();

    lock.lock();
    // A wake-up made while the events were delivered (a request or a timer armed
    // by a dispatch handler, possibly for a time already past) must not be lost:
    // the next wait is computed again from the request cache and the timer heap,
    // since poll_loop_continue clears the wake-up in level-triggered mode.
    if (m_interrupt_count != interrupts_before)
      continue;
    // Handlers scheduled for removal or woken meanwhile are taken over by the next
    // pass at once, whatever became of the wake-up that announced them.
    if (!m_removed_handlers.empty() || !m_woken.empty())
      next_timeout.set(now, now);
    break;
  }
  // m_mutex is still held here, so no interrupt can come between the check of the count above and
  // the clearing of the wake-up.
  poll_loop_continue();
}

} // namespace Cindral
