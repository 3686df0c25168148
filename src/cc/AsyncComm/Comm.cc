/*
 * Opens, feeds and closes sockets for application code by pairing them with I/O handlers that are
 * registered in a shared handler map and polled by reactors. Set-up calls prepare a descriptor,
 * wrap it in a handler, insert that in the map and only then start polling. Send calls check a
 * handler out by address, write the message header, pass the message on and give the handler back
 * through a guard. Timers bypass the map and go to one timer reactor. Reactors must exist before
 * the first use of the singleton, and tear-down empties the map before it stops them.
 */
#include "AsyncComm/Comm.h"

#include "AsyncComm/CommHeader.h"
#include "AsyncComm/IOHandlerAccept.h"
#include "AsyncComm/IOHandlerData.h"
#include "AsyncComm/IOHandlerDatagram.h"
#include "AsyncComm/IOHandlerRaw.h"
#include "AsyncComm/ReactorFactory.h"
#include "AsyncComm/ReactorRunner.h"
#include "AsyncComm/SocketOptions.h"
#include "Common/Config.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/Logger.h"
#include "Common/NetInfo.h"
#include "Common/System.h"
#include "Common/Time.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Cindral {

Comm* Comm::ms_instance = nullptr;
std::mutex Comm::ms_mutex;
// Shared by all threads without a lock; the atomic increment alone keeps concurrent requests from
// drawing the same id.
std::atomic<uint32_t> Comm::ms_next_request_id{1};

namespace {

// Adds O_NONBLOCK to the flags already set, so other file status flags survive. The connect path
// relies on this: a blocking connect would hold up the caller instead of returning EINPROGRESS.
void set_nonblocking(int sd) {
  int flags = fcntl(sd, F_GETFL, 0);
  fcntl(sd, F_SETFL, flags | O_NONBLOCK);
}

/// Returns a checkout to the handler map when it leaves scope.
class CheckoutGuard {
public:
  CheckoutGuard(HandlerMap& map, IOHandler* handler) : m_map(map), m_handler(handler) {}
  // Runs on every return path of the send methods, after any decomission_handler call there, so
  // the handler stays referenced until its last use. A null handler leaves the map untouched.
  ~CheckoutGuard() {
    if (m_handler)
      m_map.decrement_reference_count(m_handler);
  }
  // A copy would give the same reference back twice.
  CheckoutGuard(const CheckoutGuard&) = delete;
  CheckoutGuard& operator=(const CheckoutGuard&) = delete;

private:
  // Held by reference, so the map has to outlive the guard.
  HandlerMap& m_map;
  IOHandler* m_handler;
};

} // namespace

uint32_t Comm::next_request_id() {
  uint32_t id = ++ms_next_request_id;
  // Zero marks a message without a reply handler, so a wrapped counter is advanced once more:
  // after 4294967295 comes 0, which is dropped, and the caller gets 1.
  if (id == 0)
    id = ++ms_next_request_id;
  return id;
}

Comm* Comm::instance() {
  // Held while the constructor runs, so two first callers cannot build two objects. The mutex is
  // not recursive: nothing the constructor calls may come back here.
  std::lock_guard<std::mutex> lock(ms_mutex);
  if (ms_instance == nullptr)
    ms_instance = new Comm();
  return ms_instance;
}

void Comm::destroy() {
  Comm* dying;
  {
    std::lock_guard<std::mutex> lock(ms_mutex);
    dying = ms_instance;
  }
  // Not under the mutex: the dispatch handlers that run while the connections close may still
  // ask for the facade, which stays whole until the reactor threads have ended.
  delete dying;
  // The pointer is cleared only after the delete. Cleared earlier, a late call to instance() would
  // find null and build a second object during tear-down. With no instance at all, the delete does
  // nothing and null is stored again.
  std::lock_guard<std::mutex> lock(ms_mutex);
  if (ms_instance == dying)
    ms_instance = nullptr;
}

Comm::Comm() {
  // The timer reactor and the handler map fetched below come from the reactor layer, so going on
  // without any reactor is pointless and the process ends.
  if (ReactorFactory::ms_reactors.empty()) {
    CINDRAL_ERRORF(
        "ReactorFactory::initialize must be called before creating AsyncComm::comm object");
    abort();
  }
  // Config::properties is tested first because the configuration may not have been loaded; verbose
  // then stays false.
  m_verbose = Config::properties && Config::has("verbose") && Config::get<bool>("verbose");
  ReactorFactory::verbose = m_verbose;
  // Traffic that stalls ends its connection after the request time-out.
  if (Config::properties && Config::has("Cindral.Request.Timeout")) {
    int32_t timeout = Config::get<int32_t>("Cindral.Request.Timeout");
    // Zero or a negative value keeps the stall time-out already in place; the test also makes the
    // cast to unsigned harmless.
    if (timeout > 0)
      IOHandlerData::ms_stall_timeout_ms = static_cast<uint32_t>(timeout);
  }
  // Port 0 is a placeholder: connect copies this address and fills in a port of its own for each
  // attempt.
  InetAddr::initialize(&m_local_addr, System::net_info().primary_addr.c_str(), 0);
  ReactorFactory::get_timer_reactor(m_timer_reactor);
  // The same map the reactor runners use, not a private one, so handlers registered here are
  // visible to the reactor threads.
  m_handler_map = ReactorRunner::handler_map;
}

Comm::~Comm() {
  // The order matters: handlers are first told to go, then the wait lasts until the map is empty,
  // and only then are the reactors stopped. Stopping them first would take away the threads that
  // serve the handlers still closing.
  m_handler_map->decomission_all();
  m_handler_map->wait_for_empty();
  ReactorFactory::destroy();
}

int Comm::connect(const CommAddress& addr, const DispatchHandlerPtr& dh) {
  // The result reads in reverse: OK means a handler for the address exists, which is a failure
  // here, and COMM_NOT_CONNECTED is the answer that lets the connect go on. This early test only
  // saves work; insert_handler in connect_socket decides.
  int error = m_handler_map->contains_data_handler(addr);
  if (error == Error::OK)
    return Error::COMM_ALREADY_CONNECTED;
  if (error != Error::COMM_NOT_CONNECTED)
    return error;

  // Each attempt uses a fresh socket and a newly drawn port. Only a port in use leads to another
  // round; other bind errors end the call at once.
  for (int attempt = 0; attempt < MAX_BIND_ATTEMPTS; ++attempt) {
    int sd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sd < 0) {
      if (m_verbose)
        CINDRAL_ERRORF("socket: %s", strerror(errno));
      return Error::COMM_SOCKET_ERROR;
    }
    InetAddr local = m_local_addr;
    {
      // The random generator is shared by the process, so it is drawn from under the factory's
      // mutex, which is released before the bind.
      std::lock_guard<std::mutex> lock(ReactorFactory::ms_mutex);
      // Gives ports 49152 to 65534. A draw of 20000 leaves 3617 after the modulo, hence port
      // 52769.
      local.sin_port = htons(static_cast<uint16_t>(49152 + ReactorFactory::rng() % 16383));
    }
    if (bind(sd, reinterpret_cast<const sockaddr*>(&local), sizeof(sockaddr_in)) == 0)
      return connect_socket(sd, addr, dh);
    // Saved before the close, which may overwrite errno.
    int saved_errno = errno;
    ::close(sd);
    if (saved_errno != EADDRINUSE) {
      if (m_verbose)
        CINDRAL_ERRORF("bind: %s: %s", InetAddr::format(local, ':').c_str(), strerror(saved_errno));
      return Error::COMM_BIND_ERROR;
    }
  }
  if (m_verbose)
    CINDRAL_ERRORF("bind: no free local port after %d attempts", MAX_BIND_ATTEMPTS);
  return Error::COMM_BIND_ERROR;
}

// Binds to the caller's local address instead of a random port, so there is one attempt and a port
// in use is reported as COMM_BIND_ERROR.
int Comm::connect(const CommAddress& addr, const CommAddress& local_addr,
                  const DispatchHandlerPtr& dh) {
  int error = m_handler_map->contains_data_handler(addr);
  if (error == Error::OK)
    return Error::COMM_ALREADY_CONNECTED;
  if (error != Error::COMM_NOT_CONNECTED)
    return error;
  CINDRAL_EXPECT(local_addr.is_inet());

  int sd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (sd < 0) {
    if (m_verbose)
      CINDRAL_ERRORF("socket: %s", strerror(errno));
    return Error::COMM_SOCKET_ERROR;
  }
  if (bind(sd, reinterpret_cast<const sockaddr*>(&local_addr.inet), sizeof(sockaddr_in)) < 0) {
    if (m_verbose)
      CINDRAL_ERRORF("bind: %s: %s", local_addr.to_str().c_str(), strerror(errno));
    ::close(sd);
    return Error::COMM_BIND_ERROR;
  }
  return connect_socket(sd, addr, dh);
}

// Takes over a bound descriptor. OK means the connect was started and is being polled, not that
// the peer has answered; with a non-blocking socket that usually comes later.
int Comm::connect_socket(int sd, const CommAddress& addr, const DispatchHandlerPtr& dh) {
  InetAddr connectable_addr;
  if (addr.is_proxy()) {
    // A proxy name has no address of its own and must be resolved now. No handler exists yet, so
    // the descriptor is closed directly; later failures dispose of the handler instead.
    if (!m_handler_map->translate_proxy_address(addr, &connectable_addr)) {
      ::close(sd);
      return Error::COMM_INVALID_PROXY;
    }
  } else {
    connectable_addr = addr.inet;
  }

  set_nonblocking(sd);
  SocketOptions::set(sd, SocketOptions::NO_DELAY,
                     [this](SocketOptions::Option) { return verbose_level(); });

  IOHandlerData* handler = new IOHandlerData(sd, connectable_addr, dh);
  // Set before the handler is registered, so other threads never find it in the map without its
  // proxy name.
  if (addr.is_proxy())
    handler->set_proxy(addr.proxy);

  // Registering is the atomic test: a concurrent connect to the same address
  // has won when the address is taken.
  if (m_handler_map->insert_handler(handler) != Error::OK) {
    // The map refused the handler and holds no entry for it, so it is deleted directly rather than
    // through remove_and_destroy.
    delete handler;
    return Error::COMM_ALREADY_CONNECTED;
  }

  for (;;) {
    if (::connect(sd, reinterpret_cast<const sockaddr*>(&connectable_addr), sizeof(sockaddr_in)) ==
            0 ||
        errno == EINPROGRESS) {
      int saved_errno = errno;
      // A pending connect reports its completion by making the socket writable, hence POLL_WRITE
      // besides POLL_READ.
      int error = handler->start_polling(IOHandler::POLL_READ | IOHandler::POLL_WRITE);
      if (error != Error::OK) {
        if (m_verbose)
          CINDRAL_ERRORF("Polling problem on connection to %s: %s (%s)", addr.to_str().c_str(),
                         Error::get_text(error), strerror(saved_errno));
        // The handler is in the map by now, so it has to be taken out there; a plain delete would
        // leave a dangling entry.
        m_handler_map->remove_and_destroy(handler);
      }
      return error;
    }
    if (errno == EINTR) {
      // With no descriptors to watch, poll is just a one-second sleep before the next try.
      poll(nullptr, 0, 1000);
      continue;
    }
    int saved_errno = errno;
    m_handler_map->remove_and_destroy(handler);
    if (m_verbose)
      CINDRAL_ERRORF("connecting to %s: %s", addr.to_str().c_str(), strerror(saved_errno));
    return Error::COMM_CONNECT_ERROR;
  }
}

// Blocks the calling thread while the address is unavailable: up to 25 attempts with 24 waits of
// 10 seconds, about four minutes. On final failure it closes the descriptor and throws, so callers
// must not close it again.
void Comm::bind_with_retry(int sd, const CommAddress& addr) {
  for (int attempt = 1;; ++attempt) {
    if (bind(sd, reinterpret_cast<const sockaddr*>(&addr.inet), sizeof(sockaddr_in)) == 0)
      return;
    int saved_errno = errno;
    if (attempt == 25) {
      ::close(sd);
      CINDRAL_THROWF(Error::COMM_BIND_ERROR, "binding to %s: %s", addr.to_str().c_str(),
                     strerror(saved_errno));
    }
    if (m_verbose)
      CINDRAL_INFOF("Unable to bind to %s: %s, will retry in 10 seconds...", addr.to_str().c_str(),
                    strerror(saved_errno));
    poll(nullptr, 0, 10000);
  }
}

template <typename Handler>
int Comm::register_and_poll(Handler* handler, int mode) {
  // Inserted before polling starts, so an event on a reactor thread cannot arrive for a handler
  // the map does not know. The two failure paths differ for that reason: before insertion a delete
  // is enough, afterwards the map must remove it.
  int error = m_handler_map->insert_handler(handler);
  if (error != Error::OK) {
    delete handler;
    return error;
  }
  error = handler->start_polling(mode);
  if (error != Error::OK)
    m_handler_map->remove_and_destroy(handler);
  return error;
}

void Comm::listen(const CommAddress& addr, ConnectionHandlerFactoryPtr& chf) {
  listen(addr, chf, DispatchHandlerPtr());
}

void Comm::listen(const CommAddress& addr, ConnectionHandlerFactoryPtr& chf,
                  const DispatchHandlerPtr& dh) {
  CINDRAL_EXPECT(addr.is_inet());
  int sd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (sd < 0)
    CINDRAL_THROW(Error::COMM_SOCKET_ERROR, strerror(errno));

  set_nonblocking(sd);
  int one = 1;
  if (setsockopt(sd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) < 0 && m_verbose)
    CINDRAL_ERRORF("setting TCP_NODELAY: %s", strerror(errno));
  // Has to precede the bind to have any effect on it; it lets a restarted server take its port
  // while old connections linger in TIME_WAIT. Failure of either option is not fatal and is logged
  // only when verbose.
  if (setsockopt(sd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) < 0 && m_verbose)
    CINDRAL_ERRORF("setting SO_REUSEADDR: %s", strerror(errno));

  bind_with_retry(sd, addr);

  if (::listen(sd, 1000) < 0) {
    int saved_errno = errno;
    ::close(sd);
    CINDRAL_THROWF(Error::COMM_LISTEN_ERROR, "listening: %s", strerror(saved_errno));
  }

  IOHandlerAccept* handler = new IOHandlerAccept(sd, dh, m_handler_map, chf);
  // On an error the handler is already gone, so only the exception is left to raise.
  int error = register_and_poll(handler, IOHandler::POLL_READ);
  if (error != Error::OK)
    CINDRAL_THROWF(error, "Problem polling on listen socket bound to %s", addr.to_str().c_str());
}

void Comm::create_datagram_receive_socket(CommAddress& addr, int tos,
                                          const DispatchHandlerPtr& dh) {
  CINDRAL_EXPECT(addr.is_inet());
  int sd = socket(AF_INET, SOCK_DGRAM, 0);
  if (sd < 0)
    CINDRAL_THROW(Error::COMM_SOCKET_ERROR, strerror(errno));

  set_nonblocking(sd);
  SocketOptions::set(sd, SocketOptions::BUFFERS,
                     [this](SocketOptions::Option) { return verbose_level(); });
  // Zero leaves both settings at the system default. The same value goes to the IP header field
  // and to the local queueing priority, and failures of either call are ignored.
  if (tos) {
    int opt = tos;
    setsockopt(sd, IPPROTO_IP, IP_TOS, &opt, sizeof(opt));
    opt = tos;
    setsockopt(sd, SOL_SOCKET, SO_PRIORITY, &opt, sizeof(opt));
  }

  bind_with_retry(sd, addr);

  IOHandlerDatagram* handler = new IOHandlerDatagram(sd, dh);
  // Overwrites the caller's address with the one the handler reports. It is read before
  // register_and_poll, which may destroy the handler, so the caller sees the change even when that
  // step then throws.
  addr = CommAddress(handler->get_address());
  // Under edge-triggered epoll interest changes are bookkeeping only, so the
  // socket is registered for writing from the start: queued datagrams are then
  // flushed when the socket drains.
  int mode = IOHandler::POLL_READ;
  if (ReactorFactory::edge_triggered())
    mode |= IOHandler::POLL_WRITE;
  int error = register_and_poll(handler, mode);
  if (error != Error::OK)
    CINDRAL_THROWF(error, "Problem polling on datagram socket bound to %s", addr.to_str().c_str());
}

int Comm::register_socket(int sd, const CommAddress& addr, RawSocketHandler* rhp) {
  IOHandlerRaw* existing;
  // A successful checkout takes a reference, so the handler found is released at once; only its
  // existence matters. A second registration that slips in after this test is caught by
  // insert_handler, with the same return value.
  if (m_handler_map->checkout_handler(addr, &existing) == Error::OK) {
    m_handler_map->decrement_reference_count(existing);
    return 48;
  }
  CINDRAL_EXPECT(addr.is_inet());
  IOHandlerRaw* handler = new IOHandlerRaw(sd, addr.inet, rhp);
  int error = m_handler_map->insert_handler(handler);
  if (error != Error::OK) {
    delete handler;
    return 48;
  }
  error = handler->start_polling(IOHandler::POLL_READ | IOHandler::POLL_WRITE);
  // Unlike a duplicate address, which is returned as a code, a polling failure is thrown, after
  // the map has given up the handler.
  if (error != Error::OK) {
    m_handler_map->remove_and_destroy(handler);
    CINDRAL_THROWF(error, "Problem polling on raw socket bound to %s", addr.to_str().c_str());
  }
  return Error::OK;
}

int Comm::send_request(const CommAddress& addr, uint32_t timeout_ms, CommBufPtr& cbuf,
                       DispatchHandler* dh) {
  IOHandlerData* handler;
  int error = m_handler_map->checkout_handler(addr, &handler);
  if (error != Error::OK) {
    if (m_verbose)
      CINDRAL_WARNF("No connection for %s - %s", addr.to_str().c_str(), Error::get_text(error));
    return error;
  }
  // From here every return gives the reference back.
  CheckoutGuard guard(*m_handler_map, handler);

  cbuf->header.flags |= CommHeader::FLAG_REQUEST;
  if (dh) {
    // The id is what ties the later response to dh. Without dh the id is 0 and the flag tells the
    // peer that no response is wanted.
    cbuf->header.id = next_request_id();
  } else {
    cbuf->header.id = 0;
    cbuf->header.flags |= CommHeader::FLAG_IGNORE_RESPONSE;
  }
  cbuf->header.timeout_ms = timeout_ms;
  // Must follow the last header change and precede the send: it writes the header fields into the
  // buffer, so later changes to them would not be sent.
  cbuf->write_header_and_reset();

  error = handler->send_message(cbuf, timeout_ms, dh);
  // A failed send retires the connection for everyone, not just this message. The guard still
  // holds its reference, so the handler outlives this call.
  if (error != Error::OK)
    m_handler_map->decomission_handler(handler);
  return error;
}

int Comm::send_response(const CommAddress& addr, CommBufPtr& cbuf) {
  IOHandlerData* handler;
  int error = m_handler_map->checkout_handler(addr, &handler);
  if (error != Error::OK) {
    if (m_verbose)
      CINDRAL_ERRORF("No connection for %s - %s", addr.to_str().c_str(), Error::get_text(error));
    return error;
  }
  CheckoutGuard guard(*m_handler_map, handler);

  // Only the request bit is cleared; the id stays as the caller set it and must already be that of
  // the request being answered.
  cbuf->header.flags &= ~CommHeader::FLAG_REQUEST;
  cbuf->write_header_and_reset();

  error = handler->send_message(cbuf);
  if (error != Error::OK)
    m_handler_map->decomission_handler(handler);
  return error;
}

int Comm::send_datagram(const CommAddress& addr, const CommAddress& send_addr, CommBufPtr& cbuf) {
  CINDRAL_EXPECT(addr.is_inet());
  IOHandlerDatagram* handler;
  // send_addr selects the local socket to send from, while addr is the destination and needs no
  // entry in the map.
  int error = m_handler_map->checkout_handler(send_addr, &handler);
  if (error != Error::OK) {
    if (m_verbose)
      CINDRAL_ERRORF("Datagram send/local address %s not registered", send_addr.to_str().c_str());
    return error;
  }
  CheckoutGuard guard(*m_handler_map, handler);

  // Datagrams go out as requests that expect no reply, so no handler is taken and the header id is
  // left alone.
  cbuf->header.flags |= (CommHeader::FLAG_REQUEST | CommHeader::FLAG_IGNORE_RESPONSE);
  cbuf->write_header_and_reset();

  error = handler->send_message(addr.inet, cbuf);
  if (error != Error::OK)
    m_handler_map->decomission_handler(handler);
  return error;
}

void Comm::close_socket(const CommAddress& addr) {
  IOHandler* handler = nullptr;
  IOHandlerData* data_handler;
  IOHandlerDatagram* datagram_handler;
  IOHandlerAccept* accept_handler;
  IOHandlerRaw* raw_handler;

  // The map's checkout is typed, so each kind of handler is tried in turn and the first match
  // wins. An address that matches none is ignored, which makes closing twice harmless.
  if (m_handler_map->checkout_handler(addr, &data_handler) == Error::OK)
    handler = data_handler;
  else if (m_handler_map->checkout_handler(addr, &datagram_handler) == Error::OK)
    handler = datagram_handler;
  else if (m_handler_map->checkout_handler(addr, &accept_handler) == Error::OK)
    handler = accept_handler;
  else if (m_handler_map->checkout_handler(addr, &raw_handler) == Error::OK)
    handler = raw_handler;
  else
    return;

  // The reference from the checkout is given back only after decommissioning; released earlier,
  // the handler could be destroyed while still in use here.
  m_handler_map->decomission_handler(handler);
  m_handler_map->decrement_reference_count(handler);
}

int Comm::set_timer(uint32_t duration_millis, const DispatchHandlerPtr& dh) {
  ExpireTimer timer;
  boost::xtime_get(&timer.expire_time, boost::TIME_UTC_);
  // Timers carry an absolute expiry time, so the duration is added to the current UTC time: 1500
  // ms gives a point one and a half seconds from now.
  xtime_add_millis(timer.expire_time, duration_millis);
  timer.handler = dh;
  m_timer_reactor->add_timer(timer);
  return Error::OK;
}

int Comm::set_timer_absolute(boost::xtime expire_time, const DispatchHandlerPtr& dh) {
  ExpireTimer timer;
  timer.expire_time = expire_time;
  timer.handler = dh;
  m_timer_reactor->add_timer(timer);
  return Error::OK;
}

void Comm::cancel_timer(const DispatchHandlerPtr& dh) {
  // Timers have no id of their own; the dispatch handler passed when arming is the key.
  m_timer_reactor->cancel_timer(dh);
}

void Comm::find_available_tcp_port(InetAddr& addr) {
  find_available_port(addr, true);
}

void Comm::find_available_udp_port(InetAddr& addr) {
  find_available_port(addr, false);
}

// Tries 15 consecutive ports from the one in addr and stores the first that binds; addr is
// unchanged until then. Starting at 38000, it tests 38000 to 38014, and if 38000 and 38001 are
// taken the result is 38002.
void Comm::find_available_port(InetAddr& addr, bool tcp) {
  // Converted to host order because the port is counted up; each candidate is converted back
  // before the bind.
  uint16_t first = ntohs(addr.sin_port);
  uint16_t last = static_cast<uint16_t>(first + 14);
  for (int i = 0; i < 15; ++i) {
    uint16_t port = static_cast<uint16_t>(first + i);
    int sd = tcp ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : socket(AF_INET, SOCK_DGRAM, 0);
    if (sd < 0) {
      if (tcp)
        CINDRAL_FATALF("socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) failure: %s", strerror(errno));
      else
        CINDRAL_FATALF("socket(AF_INET, SOCK_DGRAM, 0) failure: %s", strerror(errno));
    }
    int one = 1;
    if (setsockopt(sd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) < 0) {
      if (tcp)
        CINDRAL_FATALF("setting TCP socket SO_REUSEADDR: %s", strerror(errno));
      else
        CINDRAL_FATALF("setting UDP socket SO_REUSEADDR: %s", strerror(errno));
    }
    // A copy, so failed candidates do not alter the caller's address. The probe socket is closed
    // whatever the outcome, leaving the port for the caller to bind.
    InetAddr probe = addr;
    probe.sin_port = htons(port);
    int rc = bind(sd, reinterpret_cast<const sockaddr*>(&probe), sizeof(sockaddr_in));
    ::close(sd);
    if (rc == 0) {
      addr.sin_port = htons(port);
      return;
    }
  }
  if (tcp)
    CINDRAL_FATALF("Unable to find available TCP port in range [%d..%d]", (int)first, (int)last);
  else
    CINDRAL_FATALF("Unable to find available UDP port in range [%d..%d]", (int)first, (int)last);
}

int Comm::set_alias(const InetAddr& addr, const InetAddr& alias) {
  return m_handler_map->set_alias(addr, alias);
}

int Comm::add_proxy(const String& proxy, const String& hostname, const InetAddr& addr) {
  // Only a process that is the proxy master may change the map; this holds for remove_proxy too,
  // while the lookups below have no such condition.
  CINDRAL_EXPECT(ReactorFactory::proxy_master);
  return m_handler_map->add_proxy(proxy, hostname, addr);
}

int Comm::remove_proxy(const String& proxy) {
  CINDRAL_EXPECT(ReactorFactory::proxy_master);
  return m_handler_map->remove_proxy(proxy);
}

bool Comm::translate_proxy(const String& proxy, InetAddr* addr) {
  // The map looks proxies up by CommAddress, so the bare name is wrapped in one first. The return
  // value tells whether addr was resolved.
  CommAddress proxy_addr;
  proxy_addr.set_proxy(proxy);
  return m_handler_map->translate_proxy_address(proxy_addr, addr);
}

void Comm::get_proxy_map(ProxyMapT& out) {
  m_handler_map->get_proxy_map(out);
}

bool Comm::wait_for_proxy_load(Timer& timer) {
  return m_handler_map->wait_for_proxy_map(timer);
}

} // namespace Cindral
