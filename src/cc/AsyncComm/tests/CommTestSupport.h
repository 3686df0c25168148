#pragma once

#include "AsyncComm/Comm.h"
#include "AsyncComm/CommBuf.h"
#include "AsyncComm/CommHeader.h"
#include "AsyncComm/ConnectionHandlerFactory.h"
#include "AsyncComm/DispatchHandler.h"
#include "AsyncComm/HandlerMap.h"
#include "AsyncComm/IOHandlerData.h"
#include "AsyncComm/MemoryAccount.h"
#include "AsyncComm/ReactorFactory.h"
#include "AsyncComm/ReactorRunner.h"
#include "Common/Config.h"
#include "Common/Error.h"
#include "Common/Properties.h"
#include "Common/Time.h"
#include "Common/tests/Monitor.h"
#include "Common/tests/RawSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Cindral {
namespace Test {

enum class PollMode { ET, LT, POLL };

inline const char* poll_mode_name(PollMode mode) {
  switch (mode) {
  case PollMode::ET:
    return "EdgeTriggered";
  case PollMode::LT:
    return "LevelTriggered";
  default:
    return "Poll";
  }
}

inline std::string mode_name(const ::testing::TestParamInfo<PollMode>& info) {
  return poll_mode_name(info.param);
}

/// A failing test names its mode, not the bytes of the value.
inline void PrintTo(PollMode mode, std::ostream* os) {
  *os << poll_mode_name(mode);
}

/// Starts the reactors in the given mode (the kernel here supports all three).
inline void start_reactors(PollMode mode, uint16_t count = 2) {
  if (!Config::properties)
    Config::properties = new Properties();
  ReactorFactory::use_poll = mode == PollMode::POLL;
  ReactorFactory::ms_epollet = mode != PollMode::LT;
  ReactorFactory::initialize(count);
}

/// Records every event it receives and lets a test wait for them.
class Recorder : public DispatchHandler {
public:
  void handle(EventPtr& event) override {
    m_monitor.change([&] {
      m_events.push_back(event);
      if (on_event)
        on_event(event);
    });
  }

  /// Waits until at least n events arrived; false after the time limit.
  bool wait_for(size_t n, int millis = 10000) {
    return m_monitor.wait([&] { return m_events.size() >= n; }, std::chrono::milliseconds(millis));
  }

  /// Waits for an event of the given type; null after the time limit.
  EventPtr wait_for_type(int type, int millis = 10000) {
    EventPtr found;
    m_monitor.wait(
        [&] {
          for (auto& e : m_events)
            if (e->type == type) {
              found = e;
              return true;
            }
          return false;
        },
        std::chrono::milliseconds(millis));
    return found;
  }

  std::vector<EventPtr> events() {
    return m_monitor.read([this] { return m_events; });
  }

  size_t count() {
    return m_monitor.read([this] { return m_events.size(); });
  }

  /// Lets go of the events received so far: a request counts as in hand on its connection while
  /// its event lives.
  void forget() {
    m_monitor.change([this] { m_events.clear(); });
  }

  /// Called under the recorder's lock for every event.
  std::function<void(EventPtr&)> on_event;

private:
  Monitor m_monitor;
  std::vector<EventPtr> m_events;
};

using RecorderPtr = std::shared_ptr<Recorder>;

/// Hands the same dispatch handler to every accepted connection.
class SharedHandlerFactory : public ConnectionHandlerFactory {
public:
  explicit SharedHandlerFactory(const DispatchHandlerPtr& dh) : m_dh(dh) {}
  void get_instance(DispatchHandlerPtr& dhp) override { dhp = m_dh; }

private:
  DispatchHandlerPtr m_dh;
};

/// Answers every request with its own payload; other events are recorded.
class EchoHandler : public Recorder {
public:
  void handle(EventPtr& event) override {
    Recorder::handle(event);
    if (event->type == Event::MESSAGE && (event->header.flags & CommHeader::FLAG_REQUEST)) {
      CommHeader header;
      header.initialize_from_request_header(event->header);
      CommBufPtr cbuf(new CommBuf(header, static_cast<uint32_t>(event->payload_len)));
      if (event->payload_len)
        memcpy(cbuf->data_ptr, event->payload, event->payload_len);
      cbuf->data_ptr += event->payload_len;
      Comm::instance()->send_response(CommAddress(event->addr), cbuf);
    }
  }
};

inline InetAddr loopback(uint16_t port) {
  return InetAddr(INADDR_LOOPBACK, port);
}

/// The address a socket is bound to: for a plain client socket, the peer address under which the
/// server sees it.
inline InetAddr local_address(int sd) {
  InetAddr addr;
  socklen_t len = sizeof(sockaddr_in);
  getsockname(sd, reinterpret_cast<sockaddr*>(&addr), &len);
  return addr;
}

/// A free loopback TCP port (bind to port 0, read it back, release it).
inline uint16_t free_tcp_port() {
  int sd = socket(AF_INET, SOCK_STREAM, 0);
  InetAddr addr = loopback(0);
  bind(sd, reinterpret_cast<sockaddr*>(&addr), sizeof(sockaddr_in));
  addr = local_address(sd);
  close(sd);
  return ntohs(addr.sin_port);
}

/// A plain TCP socket listening at `addr`, which then holds the address bound (a port of 0 is
/// one of the system's choosing); -1 when the address cannot be had.
inline int raw_listener(InetAddr& addr) {
  int sd = socket(AF_INET, SOCK_STREAM, 0);
  if (sd < 0)
    return -1;
  if (bind(sd, reinterpret_cast<const sockaddr*>(&addr), sizeof(sockaddr_in)) != 0 ||
      listen(sd, 4) != 0) {
    close(sd);
    return -1;
  }
  addr = local_address(sd);
  return sd;
}

/// Listens on a free loopback port with the given connection handler.
inline InetAddr listen_loopback(const DispatchHandlerPtr& connection_handler,
                                const DispatchHandlerPtr& listener_handler = nullptr) {
  ConnectionHandlerFactoryPtr chf = std::make_shared<SharedHandlerFactory>(connection_handler);
  InetAddr addr = loopback(free_tcp_port());
  Comm::instance()->listen(CommAddress(addr), chf, listener_handler);
  return addr;
}

/// Connects through Comm from a loopback address and waits for the connection.
inline bool connect_loopback(const InetAddr& server, const RecorderPtr& client) {
  int error = Comm::instance()->connect(CommAddress(server), CommAddress(loopback(0)), client);
  if (error != Error::OK)
    return false;
  return client->wait_for_type(Event::CONNECTION_ESTABLISHED) != nullptr;
}

/// Encodes one whole message (header and payload) into bytes.
inline std::vector<uint8_t> encode_message(CommHeader header, const std::string& payload) {
  CommBufPtr cbuf(new CommBuf(header, static_cast<uint32_t>(payload.size())));
  memcpy(cbuf->data_ptr, payload.data(), payload.size());
  cbuf->data_ptr += payload.size();
  cbuf->write_header_and_reset();
  return std::vector<uint8_t>(cbuf->data.base, cbuf->data.base + cbuf->data.size);
}

/// Calls `fn` with this process's handler of the connection whose peer is `peer`; false when
/// there is none.
template <typename Fn>
bool with_connection(const InetAddr& peer, Fn fn) {
  IOHandlerData* handler = nullptr;
  if (ReactorRunner::handler_map->checkout_handler(CommAddress(peer), &handler) != Error::OK)
    return false;
  fn(*handler);
  ReactorRunner::handler_map->decrement_reference_count(handler);
  return true;
}

/// Whether this process's connection from `peer` has stopped reading (it waits for room).
inline bool stopped_reading(const InetAddr& peer) {
  bool stopped = false;
  with_connection(peer, [&](IOHandlerData& handler) {
    stopped = (handler.poll_interest() & IOHandler::POLL_READ) == 0;
  });
  return stopped;
}

inline bool write_all(int sd, const uint8_t* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(sd, data, len);
    if (n <= 0)
      return false;
    data += n;
    len -= n;
  }
  return true;
}

/// Reads one whole message from a blocking socket: its header, and its payload when `payload` is
/// given (else the payload is read and dropped). False when it did not come whole.
inline bool read_message(int sd, CommHeader& header, std::vector<uint8_t>* payload = nullptr) {
  uint8_t head[CommHeader::FIXED_LENGTH];
  if (recv(sd, head, sizeof(head), MSG_WAITALL) != static_cast<ssize_t>(sizeof(head)))
    return false;
  const uint8_t* p = head;
  size_t remaining = sizeof(head);
  header.decode(&p, &remaining);
  std::vector<uint8_t> dropped;
  std::vector<uint8_t>& bytes = payload ? *payload : dropped;
  bytes.resize(header.total_len - header.header_len);
  return bytes.empty() ||
         recv(sd, bytes.data(), bytes.size(), MSG_WAITALL) == static_cast<ssize_t>(bytes.size());
}

/// Fixture of the suites that run once per waiting mechanism.
class PollModeTest : public ::testing::TestWithParam<PollMode> {
protected:
  void SetUp() override {
    start_reactors(GetParam());
    comm = Comm::instance();
  }
  void TearDown() override {
    Comm::destroy();
    ReactorFactory::use_poll = false;
    ReactorFactory::ms_epollet = true;
    IOHandlerData::ms_stall_timeout_ms = 600000;
  }

  /// Bounds of what connections may hold, for this test only (before any connection is made);
  /// `grace_ms`: how long a waiter waits before slow holders are shed.
  static void set_limits(size_t connection, size_t share, size_t pool,
                         int64_t grace_ms = MemoryPool::GRACE_MS) {
    ReactorFactory::set_memory_pool(std::make_shared<MemoryPool>(
        MemoryLimits{connection + pool, connection, share, pool}, nullptr, grace_ms));
  }

  Comm* comm{nullptr};
};

#define CINDRAL_ALL_POLL_MODES(suite)                                                              \
  INSTANTIATE_TEST_SUITE_P(Modes, suite,                                                           \
                           ::testing::Values(::Cindral::Test::PollMode::ET,                        \
                                             ::Cindral::Test::PollMode::LT,                        \
                                             ::Cindral::Test::PollMode::POLL),                     \
                           ::Cindral::Test::mode_name)

} // namespace Test
} // namespace Cindral
