#pragma once

#include "AsyncComm/DispatchHandler.h"
#include "AsyncComm/Event.h"
#include "AsyncComm/Reactor.h"
#include "Common/InetAddr.h"
#include "Common/String.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>

#include <poll.h>
#include <sys/epoll.h>

namespace Cindral {

/// The owner of one polled socket: its addresses, its default dispatch handler,
/// the reactor whose thread polls it, its poll interest, the reference count and
/// decommissioned flag of the handler map's two-phase removal, the peer's proxy
/// name and the first error seen. Kinds: IOHandlerAccept, IOHandlerData,
/// IOHandlerDatagram, IOHandlerRaw.
class IOHandler {
public:
  IOHandler(int sd, const DispatchHandlerPtr& dhp);
  virtual ~IOHandler();
  IOHandler(const IOHandler&) = delete;
  IOHandler& operator=(const IOHandler&) = delete;

  /// Processes one poll() result; true when the handler is finished.
  virtual bool handle_event(struct pollfd* event, time_t arrival_time) = 0;
  /// Processes one epoll result; true when the handler is finished.
  virtual bool handle_event(struct epoll_event* event, time_t arrival_time) = 0;
  /// Called once by the handler map's purge, just before the handler is deleted.
  virtual void disconnect() {}

  int start_polling(int mode);
  int add_poll_interest(int mode);
  int remove_poll_interest(int mode);

  int get_sd() const { return m_sd; }
  const InetAddr& get_address() const { return m_addr; }
  const InetAddr& get_local_address() const { return m_local_addr; }
  const InetAddr& get_alias() const { return m_alias; }
  void set_alias(const InetAddr& alias) { m_alias = alias; }
  String get_proxy() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_proxy;
  }
  void set_proxy(const String& proxy) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_proxy = proxy;
    m_has_proxy.store(!m_proxy.empty(), std::memory_order_release);
  }
  const ReactorPtr& get_reactor() const { return m_reactor; }
  int get_error() const { return m_error; }
  /// Records a code only while none is recorded, so that the first error stays.
  void set_error(int error) {
    int32_t expected = 0;
    m_error.compare_exchange_strong(expected, error);
  }
  int poll_interest() const { return m_poll_interest; }

  void increment_reference_count() { m_reference_count++; }
  void decrement_reference_count();
  size_t reference_count() const { return m_reference_count; }
  void set_decomissioned() { m_decomissioned = true; }
  bool is_decomissioned() const { return m_decomissioned; }

  /// Hands an event to the given dispatch handler, else to the default one, else
  /// logs it at INFO.
  void deliver_event(EventPtr& event, DispatchHandler* dh = nullptr);

  void display_event(struct pollfd* event);
  void display_event(struct epoll_event* event);

  static constexpr int POLL_READ = 1;
  static constexpr int POLL_WRITE = 4;

protected:
  static short poll_events(int mode);
  static uint32_t epoll_events(int mode);

  std::mutex m_mutex;
  size_t m_reference_count{0};
  uint32_t m_free_flag{0};
  std::atomic<int32_t> m_error{0};
  String m_proxy;
  /// Whether m_proxy is set, readable without the mutex, so that the read path of a connection
  /// without a proxy name never waits for a sender holding the mutex.
  std::atomic<bool> m_has_proxy{false};
  InetAddr m_addr;
  InetAddr m_local_addr;
  InetAddr m_alias;
  int m_sd;
  DispatchHandlerPtr m_dispatch_handler;
  ReactorPtr m_reactor;
  int m_poll_interest{0};
  std::atomic<bool> m_decomissioned{false};
  bool m_socket_internally_created{true};
};

} // namespace Cindral
