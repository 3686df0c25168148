// Sends arbitrary bytes into a connection of the running messaging layer and checks what its
// data handler makes of them: the request messages it delivers must be exactly those that a
// plain reading of the framing finds, in order, up to the first thing the connection must
// refuse, and the connection must end cleanly with one DISCONNECT. The connection is one end
// of a socket pair, registered and polled the way the accept handler registers an accepted
// TCP socket, so that a run is not bound by the cost of TCP set-up and tear-down.

#include "AsyncComm/Comm.h"
#include "AsyncComm/CommAddress.h"
#include "AsyncComm/CommHeader.h"
#include "AsyncComm/DispatchHandler.h"
#include "AsyncComm/Event.h"
#include "AsyncComm/HandlerMap.h"
#include "AsyncComm/IOHandlerData.h"
#include "AsyncComm/ReactorFactory.h"
#include "AsyncComm/ReactorRunner.h"
#include "Common/Checksum.h"
#include "Common/Config.h"
#include "Common/InetAddr.h"
#include "Common/Properties.h"
#include "Common/Serialization.h"
#include "FuzzCheck.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace Cindral;

namespace {

/// Largest message the harness lets the handler accept, to keep allocations small.
constexpr uint32_t MAX_MESSAGE = 1 << 20;

/// Waits for the handler are made of this many slices of 100 ms.
constexpr int MAX_WAIT_SLICES = 600;

struct Message {
  CommHeader header;
  std::vector<uint8_t> payload;
};

/// The dispatch handler of one accepted connection: keeps what arrives.
class Collector : public DispatchHandler {
public:
  void handle(EventPtr& event) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (event->type == Event::MESSAGE)
      messages.push_back({event->header, std::vector<uint8_t>(
                                             event->payload, event->payload + event->payload_len)});
    else if (event->type == Event::DISCONNECT)
      ++disconnects;
    else
      ++others;
    m_cond.notify_all();
  }

  bool wait_disconnect() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counted in slices, so that a process that is starved for a while is not taken for a
    // handler that never ends.
    for (int slice = 0; slice < MAX_WAIT_SLICES && disconnects == 0; ++slice)
      m_cond.wait_for(lock, std::chrono::milliseconds(100));
    return disconnects > 0;
  }

  std::vector<Message> messages;
  int disconnects = 0;
  int others = 0;

private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
};

size_t g_connections = 0;

bool valid_alignment(uint16_t alignment) {
  return alignment == 0 ||
         (alignment >= sizeof(void*) && alignment <= 4096 && (alignment & (alignment - 1)) == 0);
}

/// The request messages a correct reader finds in `data`, in order, up to the first message the
/// connection must refuse or the end of the data.
std::vector<Message> expected_requests(const uint8_t* data, size_t size) {
  std::vector<Message> found;
  size_t at = 0;
  while (size - at >= CommHeader::FIXED_LENGTH) {
    uint8_t header_len = data[at + 1];
    if (header_len < CommHeader::FIXED_LENGTH || header_len > 64 || size - at < header_len)
      break;
    std::vector<uint8_t> bytes(data + at, data + at + header_len);
    CommHeader header;
    const uint8_t* p = bytes.data();
    size_t remain = header_len;
    try {
      header.decode(&p, &remain);
    } catch (const Exception&) {
      break;
    }
    if (header.total_len < header_len || header.total_len > MAX_MESSAGE ||
        !valid_alignment(header.alignment) || size - at < header.total_len)
      break;
    if (!(header.flags & CommHeader::FLAG_PROXY_MAP_UPDATE) &&
        (header.flags & CommHeader::FLAG_REQUEST))
      found.push_back(
          {header, std::vector<uint8_t>(data + at + header_len, data + at + header.total_len)});
    at += header.total_len;
  }
  return found;
}

bool same_header(const CommHeader& a, const CommHeader& b) {
  return a.version == b.version && a.header_len == b.header_len && a.alignment == b.alignment &&
         a.flags == b.flags && a.header_checksum == b.header_checksum && a.id == b.id &&
         a.gid == b.gid && a.total_len == b.total_len && a.timeout_ms == b.timeout_ms &&
         a.payload_checksum == b.payload_checksum && a.command == b.command;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Fuzz::quiet_logger();
  IOHandlerData::ms_max_message_size = MAX_MESSAGE;
  Config::properties = new Properties();
  ReactorFactory::initialize(2);
  Comm::instance();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int sv[2];
  FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0);
  FUZZ_CHECK(fcntl(sv[0], F_SETFL, O_NONBLOCK) == 0);
  // Every connection gets an address of its own, as accepted peers have.
  ++g_connections;
  InetAddr peer(INADDR_LOOPBACK + static_cast<uint32_t>(g_connections >> 16),
                static_cast<uint16_t>(g_connections));
  auto collector = std::make_shared<Collector>();
  DispatchHandlerPtr dhp = collector;
  IOHandlerData* handler = new IOHandlerData(sv[0], peer, dhp, true);
  ReactorRunner::handler_map->insert_handler(handler, true, true);
  FUZZ_CHECK(handler->start_polling(IOHandler::POLL_READ | IOHandler::POLL_WRITE) == Error::OK);
  ReactorRunner::handler_map->decrement_reference_count(handler);
  int sd = sv[1];

  // Send everything the handler takes, then end the stream.
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = send(sd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0)
      break;
    sent += n;
  }
  shutdown(sd, SHUT_WR);
  // The handler ends the connection at the end of the stream at the latest.
  int slice = 0;
  for (;; ++slice) {
    pollfd pfd{sd, POLLIN, 0};
    if (poll(&pfd, 1, 100) == 0) {
      FUZZ_CHECK(slice < MAX_WAIT_SLICES);
      continue;
    }
    uint8_t sink[4096];
    ssize_t n = recv(sd, sink, sizeof sink, 0);
    if (n <= 0)
      break;
    FUZZ_CHECK(false && "the handler answered");
  }
  close(sd);
  if (slice >= 20)
    fprintf(stderr, "DataHandlerFuzz: the connection ended only after about %d ms\n", slice * 100);
  FUZZ_CHECK(collector->wait_disconnect());
  FUZZ_CHECK(collector->disconnects == 1);
  FUZZ_CHECK(collector->others == 0);

  std::vector<Message> expected = expected_requests(data, sent);
  FUZZ_CHECK(collector->messages.size() == expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    FUZZ_CHECK(same_header(collector->messages[i].header, expected[i].header));
    FUZZ_CHECK(collector->messages[i].payload == expected[i].payload);
  }
  return 0;
}
