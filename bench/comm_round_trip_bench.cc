// Request/response round trips per second through Comm over loopback TCP: an
// echo handler answers every request with its own payload. Each connection
// goes to its own listener (a connection is known by its peer's address).

#include "AsyncComm/Comm.h"
#include "AsyncComm/CommBuf.h"
#include "AsyncComm/CommHeader.h"
#include "AsyncComm/ConnectionHandlerFactory.h"
#include "AsyncComm/DispatchHandler.h"
#include "AsyncComm/ReactorFactory.h"
#include "Common/Config.h"
#include "Common/Error.h"
#include "Common/Properties.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Cindral;

namespace {

// Answers on the connection's own address and holds no state, which is what lets one instance
// serve several connections.
class Echo : public DispatchHandler {
public:
  void handle(EventPtr& event) override {
    if (event->type != Event::MESSAGE)
      return;
    CommHeader header;
    header.initialize_from_request_header(event->header);
    CommBufPtr cbuf(new CommBuf(header, static_cast<uint32_t>(event->payload_len)));
    memcpy(cbuf->data_ptr, event->payload, event->payload_len);
    // `memcpy` leaves `data_ptr` where it was, so it is moved past the payload by hand.
    cbuf->data_ptr += event->payload_len;
    Comm::instance()->send_response(CommAddress(event->addr), cbuf);
  }
};

// Hands the same `Echo` to every caller instead of making one per connection.
class EchoFactory : public ConnectionHandlerFactory {
public:
  void get_instance(DispatchHandlerPtr& dhp) override { dhp = m_echo; }

private:
  DispatchHandlerPtr m_echo = std::make_shared<Echo>();
};

/// Counts responses and lets the benchmark wait for a number of them.
class Counter : public DispatchHandler {
public:
  // Any event that is neither a connection nor a message counts as an error. All waiters share one
  // condition variable but test different counters, hence `notify_all`.
  void handle(EventPtr& event) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (event->type == Event::CONNECTION_ESTABLISHED)
      ++m_connected;
    else if (event->type == Event::MESSAGE)
      ++m_responses;
    else
      ++m_errors;
    m_cond.notify_all();
  }
  // Returns on an error too, so that a request that will get no response does not block the
  // benchmark for good; the caller must check `errors()` afterwards. `n` is a running total, as
  // the counter is not reset.
  void wait_responses(uint64_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [&] { return m_responses >= n || m_errors > 0; });
  }
  void wait_connected(uint64_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [&] { return m_connected >= n; });
  }
  uint64_t responses() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_responses;
  }
  uint64_t errors() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errors;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  uint64_t m_connected = 0;
  uint64_t m_responses = 0;
  uint64_t m_errors = 0;
};

// Binding to port 0 lets the kernel choose; `getsockname` reads the choice back, and the socket is
// closed so that a listener can bind the port. The result is in host byte order.
uint16_t free_port() {
  int sd = socket(AF_INET, SOCK_STREAM, 0);
  InetAddr addr(INADDR_LOOPBACK, 0);
  bind(sd, reinterpret_cast<sockaddr*>(&addr), sizeof(sockaddr_in));
  socklen_t len = sizeof(sockaddr_in);
  getsockname(sd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(sd);
  return ntohs(addr.sin_port);
}

/// The listeners and connections, opened once and shared by every case.
struct Fixture {
  Fixture() {
    Config::properties = new Properties();
    ReactorFactory::initialize(4);
    Comm* comm = Comm::instance();
    ConnectionHandlerFactoryPtr chf = std::make_shared<EchoFactory>();
    counter = std::make_shared<Counter>();
    // 64 matches the largest `connections` argument below, since the benchmark indexes `servers`
    // by connection; raise both together. Each listener is started before the connect that targets
    // it.
    for (int i = 0; i < 64; ++i) {
      InetAddr addr(INADDR_LOOPBACK, free_port());
      comm->listen(CommAddress(addr), chf, std::make_shared<Echo>());
      comm->connect(CommAddress(addr), CommAddress(InetAddr(INADDR_LOOPBACK, 0)), counter);
      servers.push_back(addr);
    }
    // Connecting ends here, so no benchmark iteration pays for it.
    counter->wait_connected(64);
  }
  std::vector<InetAddr> servers;
  std::shared_ptr<Counter> counter;
};

// The function-local static is built on the first call and then reused by all cases.
Fixture& fixture() {
  static Fixture f;
  return f;
}

/// Each iteration sends one request on every connection and waits for all the
/// responses; the rate counts round trips.
void BM_CommRoundTrip(benchmark::State& state) {
  Fixture& f = fixture();
  const int connections = static_cast<int>(state.range(0));
  const uint32_t payload = static_cast<uint32_t>(state.range(1));
  Comm* comm = Comm::instance();
  // The counter carries on from earlier cases, so the target starts at its present value: after
  // 1000 responses, a case with 16 connections first waits for 1016.
  uint64_t expected = f.counter->responses();
  for (auto _ : state) {
    for (int c = 0; c < connections; ++c) {
      CommBufPtr cbuf(new CommBuf(CommHeader(1), payload));
      memset(cbuf->data_ptr, 'p', payload);
      cbuf->data_ptr += payload;
      // The handler is passed as a raw pointer; the fixture's `counter` keeps it alive.
      if (comm->send_request(CommAddress(f.servers[c]), 30000, cbuf, f.counter.get()) !=
          Error::OK) {
        state.SkipWithError("send_request failed");
        return;
      }
    }
    expected += connections;
    f.counter->wait_responses(expected);
    // Errors are not reset either, so once one has occurred, later cases also stop at this check.
    if (f.counter->errors()) {
      state.SkipWithError("request failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * connections);
  // The factor 2 counts the payload in both directions: 16 connections with 4096 bytes make 131072
  // bytes per iteration.
  state.SetBytesProcessed(state.iterations() * connections * payload * 2);
}

// The product gives six cases. Real time is used because the main thread mostly waits while other
// threads do the work, so its CPU time would overstate the rate.
BENCHMARK(BM_CommRoundTrip)
    ->ArgNames({"connections", "payload"})
    ->ArgsProduct({{1, 16, 64}, {4096, 65536}})
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
