#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <sys/epoll.h>
#include <unistd.h>

namespace Cindral::FsBroker::LoadGen {

/// An epoll instance whose events carry an index chosen by the caller; closed with its owner.
class Poller {
public:
  Poller() : m_fd(epoll_create1(EPOLL_CLOEXEC)) {
    if (m_fd < 0)
      throw std::runtime_error(std::string("epoll_create1: ") + strerror(errno));
  }
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;
  ~Poller() { close(m_fd); }

  /// epoll_ctl with @p index as the event's data. Throws std::runtime_error.
  void control(int operation, int fd, uint32_t events, size_t index) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = index;
    if (epoll_ctl(m_fd, operation, fd, &event) < 0)
      throw std::runtime_error(std::string("epoll_ctl: ") + strerror(errno));
  }

  /// epoll_wait; an interrupted wait returns 0 events. Throws std::runtime_error.
  int wait(epoll_event* events, int capacity, int timeout_ms) {
    int n = epoll_wait(m_fd, events, capacity, timeout_ms);
    if (n < 0 && errno != EINTR)
      throw std::runtime_error(std::string("epoll_wait: ") + strerror(errno));
    return n < 0 ? 0 : n;
  }

private:
  int m_fd;
};

} // namespace Cindral::FsBroker::LoadGen
