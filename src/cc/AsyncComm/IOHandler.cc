/*
 * Binds one socket to the reactor that polls it, translating a small interest mask into poll() or
 * epoll registrations. The constructor obtains the reactor, start_polling registers the socket
 * there, set_poll_interest adjusts what is watched and stop_polling withdraws it. Interest changes
 * run under m_mutex: start_polling takes it itself, while set_poll_interest expects its caller to
 * hold it. Events leave through deliver_event, and destruction closes the descriptor if it was
 * created internally.
 */
#include "AsyncComm/IOHandler.h"

#include "AsyncComm/ReactorFactory.h"
#include "AsyncComm/ReactorRunner.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/Logger.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <sys/socket.h>
#include <unistd.h>

namespace Cindral {

namespace {

static_assert(POLLIN == EPOLLIN && POLLOUT == EPOLLOUT && POLLERR == EPOLLERR &&
                  POLLHUP == EPOLLHUP && POLLRDHUP == EPOLLRDHUP,
              "poll() and epoll report readiness with the same bits");

/// The readiness bits that stand for an interest.
uint32_t events_of(int interest) {
  uint32_t events = 0;
  if (interest & IOHandler::POLL_READ)
    events |= IOHandler::EVENT_IN;
  if (interest & IOHandler::POLL_WRITE)
    events |= IOHandler::EVENT_OUT;
  return events;
}

} // namespace

IOHandler::IOHandler(int sd, const DispatchHandlerPtr& dhp) : m_sd(sd), m_dispatch_handler(dhp) {
  ReactorFactory::get_reactor(m_reactor);
  socklen_t len = sizeof(sockaddr_in);
  // A failure here does not stop construction; the local address is then all zeros instead of
  // undefined or partly filled.
  if (getsockname(m_sd, reinterpret_cast<sockaddr*>(&m_local_addr), &len) < 0)
    memset(static_cast<sockaddr_in*>(&m_local_addr), 0, sizeof(sockaddr_in));
}

IOHandler::~IOHandler() {
  // The flag starts at 0 and is overwritten below, so destroying the same object twice trips this
  // expectation as long as its memory has not been reused.
  CINDRAL_EXPECT(m_free_flag != 0xdeadbeef);
  m_free_flag = 0xdeadbeef;
  // A pending wake-up means the reactor has been given this pointer, so it has to drop it before
  // the object disappears.
  if (m_wake_pending.load())
    m_reactor->forget_woken(this);
  if (m_socket_internally_created)
    ::close(m_sd);
}

void IOHandler::expect_valid_descriptor(uint32_t events) {
  // The poll() report that carries the bits, as the expectation names it.
  const struct pollfd report = {-1, 0, static_cast<short>(events)};
  const struct pollfd* event = &report;
  // With events 0x21 the masked value is 0x20, so the expectation fails even though input is
  // reported as well.
  CINDRAL_EXPECT((event->revents & 0x020) == 0);
}

const char* IOHandler::event_prefix() {
  return ReactorFactory::use_poll ? "POLL" : "EPOLL";
}

int IOHandler::start_polling(int interest) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_poll_interest = interest;
  int error = Error::OK;
  if (ReactorFactory::use_poll) {
    error = m_reactor->add_poll_interest(m_sd, static_cast<short>(events_of(interest)), this);
  } else {
    struct epoll_event event {};
    event.data.ptr = this;
    event.events = events_of(interest);
    if (ReactorFactory::ms_epollet)
      event.events |= EPOLLRDHUP | EPOLLET;
    m_registered_events = event.events;
    if (epoll_ctl(m_reactor->poll_fd(), EPOLL_CTL_ADD, m_sd, &event) < 0) {
      CINDRAL_DEBUGF("epoll_ctl(%d, EPOLL_CTL_ADD, %d, %x) failed : %s", m_reactor->poll_fd(), m_sd,
                     event.events, strerror(errno));
      error = Error::COMM_POLL_ERROR;
    }
  }
  // Set only after registration succeeded, with release order, so a thread that sees is_polling()
  // true also sees that work done. After a failure it stays false and stop_polling does nothing.
  if (error == Error::OK)
    m_polling.store(true, std::memory_order_release);
  return error;
}

int IOHandler::set_poll_interest(int interest, bool rearm) {
  // Going from interest 1 (read) to 5 (read and write) gives added 4 and removed 0.
  int added = interest & ~m_poll_interest;
  int removed = m_poll_interest & ~interest;
  m_poll_interest = interest;
  if (ReactorFactory::use_poll) {
    if (!added && !removed && !rearm)
      return Error::OK;
    return m_reactor->modify_poll_interest(m_sd, static_cast<short>(events_of(interest)));
  }

  struct epoll_event event {};
  event.data.ptr = this;
  if (ReactorFactory::ms_epollet) {
    // Write readiness stays registered as it was; only reading is switched on and off.
    event.events = (m_registered_events & ~EVENT_IN) | (events_of(interest) & EVENT_IN);
    // Dropping only the write interest leaves this mask unchanged, so no system call is made. A
    // re-arm goes through regardless, because EPOLL_CTL_MOD makes epoll examine the socket's
    // readiness afresh.
    if (event.events == m_registered_events && !rearm)
      return Error::OK;
    m_registered_events = event.events;
  } else {
    if (!added && !removed && !rearm)
      return Error::OK;
    event.events = events_of(interest);
  }
  if (epoll_ctl(m_reactor->poll_fd(), EPOLL_CTL_MOD, m_sd, &event) < 0) {
    if (removed)
      CINDRAL_DEBUGF("epoll_ctl(EPOLL_CTL_MOD, sd=%d) (mode=%x) : %s", m_sd, removed,
                     strerror(errno));
    else
      CINDRAL_DEBUGF("epoll_ctl(%d, EPOLL_CTL_MOD, sd=%d) (mode=%x, interest=%x) : %s",
                     m_reactor->poll_fd(), m_sd, added, interest, strerror(errno));
    return Error::COMM_POLL_ERROR;
  }
  return Error::OK;
}

void IOHandler::stop_polling() {
  if (!is_polling())
    return;
  if (ReactorFactory::use_poll) {
    m_reactor->remove_poll_interest(m_sd);
    return;
  }
  struct epoll_event event {};
  // A failed removal is logged and otherwise ignored; during shutdown it is not even logged.
  if (epoll_ctl(m_reactor->poll_fd(), EPOLL_CTL_DEL, m_sd, &event) < 0 && !ReactorRunner::shutdown)
    CINDRAL_ERRORF("epoll_ctl(EPOLL_CTL_DEL, %d) failure, %s", m_sd, strerror(errno));
}

size_t IOHandler::decrement_reference_count() {
  // Checked first because the count is unsigned: decrementing 0 would wrap to a huge value and the
  // handler would look held.
  CINDRAL_EXPECT(m_reference_count > 0);
  return --m_reference_count;
}

void IOHandler::deliver_event(EventPtr& event, DispatchHandler* dh) {
  event->local_addr = m_local_addr;
  if (dh)
    dh->handle(event);
  else if (m_dispatch_handler)
    m_dispatch_handler->handle(event);
  else
    CINDRAL_INFOF("%s", event->to_str().c_str());
}

void IOHandler::display_event(struct pollfd* event) {
  static const struct {
    short bit;
    const char* name;
  } names[] = {{POLLIN, "POLLIN "},         {POLLRDNORM, "POLLRDNORM "},
               {POLLRDBAND, "POLLRDBAND "}, {POLLPRI, "POLLPRI "},
               {POLLOUT, "POLLOUT "},       {POLLWRNORM, "POLLWRNORM "},
               {POLLWRBAND, "POLLWRBAND "}, {POLLERR, "POLLERR "},
               {POLLHUP, "POLLHUP "},       {POLLNVAL, "POLLNVAL "}};
  char buf[512];
  buf[0] = 0;
  // Names of all matching bits are joined, so POLLIN | POLLHUP prints both; the ten short names
  // fit easily in the buffer.
  for (const auto& n : names)
    if (event->revents & n.bit)
      strcat(buf, n.name);
  if (buf[0] == 0)
    snprintf(buf, sizeof(buf), "0x%x ", (unsigned)event->revents);
  std::cerr << "poll events = " << buf << std::endl;
}

void IOHandler::display_event(struct epoll_event* event) {
  char buf[64];
  // Unlike the poll() variant, only the first match in this order is printed: EPOLLIN | EPOLLHUP
  // shows just EPOLLIN.
  uint32_t ev = event->events;
  if (ev & EPOLLIN)
    strcpy(buf, "EPOLLIN ");
  else if (ev & EPOLLOUT)
    strcpy(buf, "EPOLLOUT ");
  else if (ev & EPOLLPRI)
    strcpy(buf, "EPOLLPRI ");
  else if (ev & EPOLLERR)
    strcpy(buf, "EPOLLERR ");
  else if (ev & EPOLLHUP)
    strcpy(buf, "EPOLLHUP ");
  else if (ReactorFactory::edge_triggered() && (ev & EPOLLRDHUP))
    strcpy(buf, "POLLRDHUP ");
  else if (ev & EPOLLET)
    strcpy(buf, "EPOLLET ");
  else if (ev & EPOLLONESHOT)
    strcpy(buf, "EPOLLONESHOT ");
  else
    snprintf(buf, sizeof(buf), "0x%x ", ev);
  std::cerr << "epoll events = " << buf << std::endl;
}

} // namespace Cindral
