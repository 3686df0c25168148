#pragma once

#include "AsyncComm/CommAddress.h"
#include "AsyncComm/CommBuf.h"
#include "AsyncComm/ConnectionHandlerFactory.h"
#include "AsyncComm/DispatchHandler.h"
#include "AsyncComm/HandlerMap.h"
#include "AsyncComm/ProxyMap.h"
#include "AsyncComm/RawSocketHandler.h"
#include "AsyncComm/Reactor.h"
#include "AsyncComm/Timer.h"
#include "Common/InetAddr.h"
#include "Common/Logger.h"
#include "Common/ReferenceCount.h"
#include "Common/String.h"

#include <boost/thread/xtime.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Cindral {

/// The one object through which application code uses the messaging layer: it
/// opens listening sockets, outgoing connections, datagram and raw sockets,
/// sends requests, responses and datagrams, closes sockets, arms timers and
/// reaches the proxy map. Every socket is served by an I/O handler on a reactor
/// thread. A process-wide singleton; ReactorFactory::initialize must run first.
///
/// Connect and send operations return 0 or an error code and never throw for a
/// network failure; listen, datagram and raw set-up throw Cindral::Exception.
class Comm : public ReferenceCount {
public:
  static Comm* instance();
  /// Closes every connection, stops the reactors and deletes the facade (one thread, when nothing
  /// else will use it); dispatch handlers that run meanwhile still reach it through instance().
  static void destroy();

  int connect(const CommAddress& addr, const DispatchHandlerPtr& dh);
  int connect(const CommAddress& addr, const CommAddress& local_addr, const DispatchHandlerPtr& dh);

  void listen(const CommAddress& addr, ConnectionHandlerFactoryPtr& chf);
  void listen(const CommAddress& addr, ConnectionHandlerFactoryPtr& chf,
              const DispatchHandlerPtr& dh);

  void create_datagram_receive_socket(CommAddress& addr, int tos, const DispatchHandlerPtr& dh);
  int register_socket(int sd, const CommAddress& addr, RawSocketHandler* handler);

  /// Sends a request. With dh, the message gets the next request id and dh
  /// receives exactly one event for it (the response, a REQUEST_TIMEOUT error or
  /// a COMM_BROKEN_CONNECTION error), unless this returns an error code, in which
  /// case dh receives nothing. dh must stay alive until that event.
  int send_request(const CommAddress& addr, uint32_t timeout_ms, CommBufPtr& cbuf,
                   DispatchHandler* dh);
  int send_response(const CommAddress& addr, CommBufPtr& cbuf);
  int send_datagram(const CommAddress& addr, const CommAddress& send_addr, CommBufPtr& cbuf);
  void close_socket(const CommAddress& addr);

  int set_timer(uint32_t duration_millis, const DispatchHandlerPtr& dh);
  int set_timer_absolute(boost::xtime expire_time, const DispatchHandlerPtr& dh);
  void cancel_timer(const DispatchHandlerPtr& dh);

  void find_available_tcp_port(InetAddr& addr);
  void find_available_udp_port(InetAddr& addr);

  int set_alias(const InetAddr& addr, const InetAddr& alias);
  int add_proxy(const String& proxy, const String& hostname, const InetAddr& addr);
  int remove_proxy(const String& proxy);
  bool translate_proxy(const String& proxy, InetAddr* addr);
  void get_proxy_map(ProxyMapT& out);
  bool wait_for_proxy_load(Timer& timer);

  /// The next request id: the counter starts at 1 and is advanced before use,
  /// so the first id is 2; 0 is skipped when the counter wraps.
  static uint32_t next_request_id();
  static std::atomic<uint32_t> ms_next_request_id;

  /// Attempts of the local-port bind of connect before it gives up.
  static constexpr int MAX_BIND_ATTEMPTS = 1000;

private:
  Comm();
  ~Comm() override;

  int connect_socket(int sd, const CommAddress& addr, const DispatchHandlerPtr& dh);
  void bind_with_retry(int sd, const CommAddress& addr);
  void find_available_port(InetAddr& addr, bool tcp);
  /// Registers a new handler and starts polling its socket in @p mode: Error::OK, or the error
  /// of the step that failed, the handler being gone then.
  template <typename Handler>
  int register_and_poll(Handler* handler, int mode);
  /// ERROR when the layer is verbose, else no level at all: the level of the failure lines that
  /// only the verbose flag asks for.
  int verbose_level() const { return m_verbose ? Logger::Priority::ERROR : -1; }

  std::shared_ptr<HandlerMap> m_handler_map;
  ReactorPtr m_timer_reactor;
  InetAddr m_local_addr;
  bool m_verbose{false};

  static Comm* ms_instance;
  static std::mutex ms_mutex;
};

} // namespace Cindral
