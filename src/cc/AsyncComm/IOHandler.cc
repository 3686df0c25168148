#include "AsyncComm/IOHandler.h"

#include "AsyncComm/ReactorFactory.h"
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

/// The event bits of a polling mode, for poll or for epoll.
template <typename Events>
Events events_of(int mode, Events in, Events out) {
  Events events = 0;
  if (mode & IOHandler::POLL_READ)
    events |= in;
  if (mode & IOHandler::POLL_WRITE)
    events |= out;
  return events;
}

/// Replaces the events epoll watches on @p sd for @p handler; what epoll_ctl returns.
int epoll_modify(int poll_fd, int sd, IOHandler* handler, uint32_t events) {
  struct epoll_event event {};
  event.data.ptr = handler;
  event.events = events;
  return epoll_ctl(poll_fd, EPOLL_CTL_MOD, sd, &event);
}

} // namespace

IOHandler::IOHandler(int sd, const DispatchHandlerPtr& dhp) : m_sd(sd), m_dispatch_handler(dhp) {
  ReactorFactory::get_reactor(m_reactor);
  socklen_t len = sizeof(sockaddr_in);
  if (getsockname(m_sd, reinterpret_cast<sockaddr*>(&m_local_addr), &len) < 0)
    memset(static_cast<sockaddr_in*>(&m_local_addr), 0, sizeof(sockaddr_in));
}

IOHandler::~IOHandler() {
  CINDRAL_EXPECT(m_free_flag != 0xdeadbeef);
  m_free_flag = 0xdeadbeef;
  if (m_socket_internally_created)
    ::close(m_sd);
}

short IOHandler::poll_events(int mode) {
  return events_of<short>(mode, POLLIN, POLLOUT);
}

uint32_t IOHandler::epoll_events(int mode) {
  return events_of<uint32_t>(mode, EPOLLIN, EPOLLOUT);
}

int IOHandler::start_polling(int mode) {
  if (ReactorFactory::use_poll) {
    m_poll_interest = mode;
    return m_reactor->add_poll_interest(m_sd, poll_events(mode), this);
  }
  struct epoll_event event {};
  event.data.ptr = this;
  event.events = epoll_events(mode);
  if (ReactorFactory::ms_epollet)
    event.events |= EPOLLRDHUP | EPOLLET;
  m_poll_interest = mode;
  if (epoll_ctl(m_reactor->poll_fd(), EPOLL_CTL_ADD, m_sd, &event) < 0) {
    CINDRAL_DEBUGF("epoll_ctl(%d, EPOLL_CTL_ADD, %d, %x) failed : %s", m_reactor->poll_fd(), m_sd,
                   event.events, strerror(errno));
    return Error::COMM_POLL_ERROR;
  }
  return Error::OK;
}

int IOHandler::add_poll_interest(int mode) {
  m_poll_interest |= mode;
  if (ReactorFactory::use_poll)
    return m_reactor->add_poll_interest(m_sd, poll_events(m_poll_interest), this);
  if (ReactorFactory::ms_epollet)
    return Error::OK;
  if (epoll_modify(m_reactor->poll_fd(), m_sd, this, epoll_events(m_poll_interest)) < 0) {
    CINDRAL_DEBUGF("epoll_ctl(%d, EPOLL_CTL_MOD, sd=%d) (mode=%x, interest=%x) : %s",
                   m_reactor->poll_fd(), m_sd, mode, m_poll_interest, strerror(errno));
    return Error::COMM_POLL_ERROR;
  }
  return Error::OK;
}

int IOHandler::remove_poll_interest(int mode) {
  m_poll_interest &= ~mode;
  if (ReactorFactory::use_poll)
    return m_reactor->modify_poll_interest(m_sd, poll_events(m_poll_interest));
  if (ReactorFactory::ms_epollet)
    return Error::OK;
  if (epoll_modify(m_reactor->poll_fd(), m_sd, this, epoll_events(m_poll_interest)) < 0) {
    CINDRAL_DEBUGF("epoll_ctl(EPOLL_CTL_MOD, sd=%d) (mode=%x) : %s", m_sd, mode, strerror(errno));
    return Error::COMM_POLL_ERROR;
  }
  return Error::OK;
}

void IOHandler::decrement_reference_count() {
  CINDRAL_EXPECT(m_reference_count > 0);
  m_reference_count--;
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
  for (const auto& n : names)
    if (event->revents & n.bit)
      strcat(buf, n.name);
  if (buf[0] == 0)
    snprintf(buf, sizeof(buf), "0x%x ", (unsigned)event->revents);
  std::cerr << "poll events = " << buf << std::endl;
}

void IOHandler::display_event(struct epoll_event* event) {
  char buf[64];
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
  else if (ReactorFactory::ms_epollet && (ev & EPOLLRDHUP))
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
