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
///
/// The base alone knows how the reactors wait (poll, level-triggered or
/// edge-triggered epoll): it starts watching the socket, changes what is watched
/// and stops watching. poll() and epoll report readiness with the same bits, so
/// every kind handles one set of event bits (handle) whichever mechanism reported
/// them.
class IOHandler {
public:
  IOHandler(int sd, const DispatchHandlerPtr& dhp);
  virtual ~IOHandler();
  IOHandler(const IOHandler&) = delete;
  IOHandler& operator=(const IOHandler&) = delete;

  /// Processes one poll() result; true when the handler is finished.
  bool handle_event(struct pollfd* event, time_t arrival_time) {
    return handle(static_cast<uint16_t>(event->revents), arrival_time);
  }
  /// Processes one epoll result; true when the handler is finished.
  bool handle_event(struct epoll_event* event, time_t arrival_time) {
    return handle(event->events, arrival_time);
  }
  /// Called once by the handler map's purge, just before the handler is deleted.
  virtual void disconnect() {}
  /// How a handler's traffic advances, as its reactor thread judges it once a second while it
  /// watches the handler (ProgressWatch).
  enum class Progress {
    IDLE,             ///< nothing is under way: no need to watch it
    WATCHING,         ///< something is under way and advances
    INCOMING_STALLED, ///< an incoming message has made no progress for too long
    OUTGOING_STALLED, ///< the peer has taken none of its answers for too long
  };
  /// Judges the handler's traffic (its reactor thread). A handler that answers IDLE has cleared
  /// its watched flag, under the lock that its other threads take to have it watched again.
  virtual Progress progress(int64_t now_ms) {
    (void)now_ms;
    set_watched(false);
    return Progress::IDLE;
  }
  /// Whether its reactor watches the handler's progress.
  bool is_watched() const { return m_watched.load(); }
  void set_watched(bool watched) { m_watched.store(watched); }

  /// Has the reactor thread call handle_wakeup once, however often this is called before it gets
  /// there. Any thread, while the handler lives.
  void wake() {
    if (!m_wake_pending.exchange(true))
      m_reactor->wake(this);
  }
  /// The reactor thread's answer to wake(); true when the handler is finished.
  virtual bool handle_wakeup(time_t arrival_time) { return handle(0, arrival_time); }
  /// The reactor has taken the pending wake-up.
  void clear_wake_pending() { m_wake_pending.store(false); }

  /// Starts watching the socket for `interest` (POLL_READ, POLL_WRITE). Only from
  /// then on does the handler map lend the handler to senders.
  int start_polling(int interest);
  /// Adds or removes interest bits; called with m_mutex held.
  int add_poll_interest(int interest) { return set_poll_interest(m_poll_interest | interest); }
  int remove_poll_interest(int interest) { return set_poll_interest(m_poll_interest & ~interest); }
  /// Stops watching the socket (its reactor thread, when the handler is removed).
  void stop_polling();

  /// Whether start_polling has succeeded.
  bool is_polling() const { return m_polling.load(std::memory_order_acquire); }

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
  int poll_interest() const { return m_poll_interest.load(); }

  void increment_reference_count() { m_reference_count++; }
  /// The count left.
  size_t decrement_reference_count();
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

  /// Readiness bits, the same for poll() and epoll. A peer's half-close is only
  /// asked for (and so only reported) under edge-triggered epoll.
  static constexpr uint32_t EVENT_IN = POLLIN;
  static constexpr uint32_t EVENT_OUT = POLLOUT;
  static constexpr uint32_t EVENT_ERR = POLLERR;
  static constexpr uint32_t EVENT_HUP = POLLHUP;
  static constexpr uint32_t EVENT_RDHUP = POLLRDHUP;
  static constexpr uint32_t EVENT_NVAL = POLLNVAL;

  /// "POLL" or "EPOLL", the name the reactors' mechanism gives its event bits in
  /// log lines.
  static const char* event_prefix();

  /// A report of an invalid descriptor (poll() only) is a broken expectation of the handler's
  /// own: "failed expectation: (event->revents & 0x020) == 0", and the process aborts.
  static void expect_valid_descriptor(uint32_t events);

protected:
  /// Processes the readiness bits of one report; true when the handler is finished.
  virtual bool handle(uint32_t events, time_t arrival_time) = 0;

  /// Replaces the interest; called with m_mutex held. Under edge-triggered epoll
  /// the registration follows only the read interest (write readiness is always
  /// reported once registered), and `rearm` has the reactor report the socket's
  /// present readiness again.
  int set_poll_interest(int interest, bool rearm = false);

  std::mutex m_mutex;
  std::atomic<size_t> m_reference_count{0};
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
  /// Changed only under m_mutex; read by the reactor thread without it.
  std::atomic<int> m_poll_interest{0};
  /// Under edge-triggered epoll: the event bits registered for the socket.
  uint32_t m_registered_events{0};
  std::atomic<bool> m_polling{false};
  std::atomic<bool> m_wake_pending{false};
  std::atomic<bool> m_watched{false};
  std::atomic<bool> m_decomissioned{false};
  bool m_socket_internally_created{true};
};

} // namespace Cindral
