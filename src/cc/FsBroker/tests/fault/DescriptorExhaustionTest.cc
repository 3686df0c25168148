// Clients that take the broker's descriptors: one connection's open files leave room for others,
// and connections that fill the whole table end neither the broker nor its metrics; the next
// client is served once they have gone.

#include "FsBroker/tests/support/BrokerClient.h"
#include "FsBroker/tests/support/BrokerFixture.h"
#include "FsBroker/tests/support/Eventually.h"

#include "Common/tests/RawSocket.h"

#include "Common/Error.h"
#include "FsBroker/Lib/Protocol.h"
#include "FsBroker/Lib/Request/Parameters/Create.h"
#include "FsBroker/Lib/Request/Parameters/Open.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <latch>
#include <set>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Cindral::FsBroker::Test {
namespace {

using DescriptorExhaustionTest = BrokerFixture;

constexpr rlim_t DESCRIPTORS = 256;
constexpr int INTERVALS = 3;
const char* const SKIPPED_SAMPLE = "not sampled this interval";

size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t pos = text.find(piece); pos != std::string::npos; pos = text.find(piece, pos + 1))
    ++n;
  return n;
}

TEST_F(DescriptorExhaustionTest, OneConnectionsOpenFilesLeaveDescriptorsForOthers) {
  // With room for 256 descriptors the broker keeps 64 for connections and itself, and one
  // connection holds at most a quarter of the other 192 files: past it OPEN and CREATE answer
  // the too-many-open-files error, and another client still connects and opens.
  start_program({"--workers=4", "--reactors=2"});
  struct rlimit limit = {DESCRIPTORS, DESCRIPTORS};
  ASSERT_EQ(0, prlimit(broker->pid(), RLIMIT_NOFILE, &limit, nullptr)) << strerror(errno);
  put_file("held", "x");

  BrokerClient hog;
  hog.connect(broker->port());
  int32_t fd;
  size_t held = 0;
  while (hog.open("/held", &fd) == 0)
    ASSERT_LT(++held, DESCRIPTORS) << "the broker opened more files than it may";
  EXPECT_EQ(held, (DESCRIPTORS - 64) / 4);
  BrokerResponse refused = hog.call(Lib::Protocol::COMMAND_CREATE,
                                    Lib::Request::Parameters::Create("/more", 0, -1, -1, -1));
  EXPECT_EQ(refused.error(), Error::FSBROKER_IO_ERROR) << refused.describe();
  EXPECT_EQ(refused.error_text(), strerror(EMFILE));

  BrokerClient other;
  other.connect(broker->port());
  ASSERT_EQ(0, other.open("/held", &fd));
  EXPECT_EQ(0, other.close_file(fd));
  EXPECT_TRUE(broker->running());
}

/// Has each client pipeline `requests` opens and creates of "/held" (appending to it), `window` in
/// flight, all clients at once; returns how many files each was given. A refusal must be the
/// too-many-open-files answer.
std::vector<size_t> open_at_once(std::vector<BrokerClient>& clients, uint32_t requests,
                                 size_t window) {
  std::vector<size_t> held(clients.size(), 0);
  std::vector<std::string> failures(clients.size());
  std::latch go(static_cast<std::ptrdiff_t>(clients.size()));
  std::vector<std::thread> threads;
  for (size_t c = 0; c < clients.size(); ++c)
    threads.emplace_back([&, c] {
      BrokerClient& client = clients[c];
      go.arrive_and_wait();
      try {
        Lib::Request::Parameters::Open open("/held", 0, 0);
        Lib::Request::Parameters::Create create("/held", 0, -1, -1, -1);
        std::set<uint32_t> pending;
        for (uint32_t sent = 0; sent < requests || !pending.empty();) {
          while (sent < requests && pending.size() < window)
            pending.insert(sent++ % 2 == 0
                               ? client.send_request(Lib::Protocol::COMMAND_OPEN, &open)
                               : client.send_request(Lib::Protocol::COMMAND_CREATE, &create));
          BrokerResponse response;
          if (!client.receive(response) || pending.erase(response.header.id) != 1) {
            failures[c] = "an answer missing or to no request";
            return;
          }
          if (response.error() == 0)
            ++held[c];
          else if (response.error_text() != strerror(EMFILE)) {
            failures[c] = response.describe();
            return;
          }
        }
      } catch (const std::exception& e) {
        failures[c] = e.what();
      }
    });
  for (auto& t : threads)
    t.join();
  for (size_t c = 0; c < clients.size(); ++c)
    EXPECT_EQ(failures[c], "") << "connection " << c;
  return held;
}

TEST_F(DescriptorExhaustionTest, CapsHoldExactlyWhileConnectionsOpenAtOnce) {
  // With room for 20,000 descriptors the broker keeps 2,500, and one connection holds at most
  // 4,375 of the other 17,500 files. Connections pipeline 4,500 opens and creates each, many of
  // them under way at once: five together want more than the process may hold, and get exactly
  // that; three are each stopped by their own cap, exactly.
  constexpr rlim_t LIMIT = 20000;
  constexpr size_t FILES = LIMIT - LIMIT / 8;
  constexpr size_t PER_CONNECTION = FILES / 4;
  constexpr uint32_t REQUESTS = 4500;
  struct Case {
    const char* binding;
    size_t connections;
  };
  for (const Case& c : {Case{"the process's cap", 5}, Case{"each connection's cap", 3}}) {
    SCOPED_TRACE(c.binding);
    broker.reset();
    start_program({"--workers=16", "--reactors=4"});
    struct rlimit limit = {LIMIT, LIMIT};
    ASSERT_EQ(0, prlimit(broker->pid(), RLIMIT_NOFILE, &limit, nullptr)) << strerror(errno);
    put_file("held", "x");
    // The connections stay until every one has counted: a connection that goes closes its files.
    std::vector<BrokerClient> clients(c.connections);
    for (BrokerClient& client : clients)
      client.connect(broker->port());
    std::vector<size_t> held = open_at_once(clients, REQUESTS, 64);
    size_t total = 0;
    for (size_t i = 0; i < held.size(); ++i) {
      EXPECT_LE(held[i], PER_CONNECTION) << "connection " << i;
      total += held[i];
    }
    EXPECT_EQ(total, std::min(FILES, c.connections * PER_CONNECTION));
    EXPECT_TRUE(broker->running());
  }
}

TEST_F(DescriptorExhaustionTest, FullDescriptorTableEndsNeitherTheBrokerNorItsService) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime in the broker itself needs descriptors to check memory";
#endif
  // A broker that samples its metrics every 2 s (publishing switched off), with room for 256
  // descriptors, all of which connections take.
  start_program({"--workers=4", "--reactors=2", "--Cindral.Monitoring.Interval=2000"});
  struct rlimit limit = {DESCRIPTORS, DESCRIPTORS};
  ASSERT_EQ(0, prlimit(broker->pid(), RLIMIT_NOFILE, &limit, nullptr)) << strerror(errno);

  std::vector<int> hogs;
  size_t before = count_of(broker->log(), SKIPPED_SAMPLE);
  for (int sd; hogs.size() < 2 * DESCRIPTORS && (sd = raw_connect(broker->port())) >= 0;)
    hogs.push_back(sd);
  // The kernel completes connections before the broker accepts them.
  size_t held = 0;
  ASSERT_TRUE(eventually([&] { return (held = broker->descriptor_count()) > DESCRIPTORS - 8; }))
      << held << " descriptors held";

  // Three metrics ticks pass while the table stays full.
  EXPECT_TRUE(eventually(
      [&] {
        return !broker->running() || count_of(broker->log(), SKIPPED_SAMPLE) >= before + INTERVALS;
      },
      60000));
  ASSERT_TRUE(broker->running());

  // Once the connections have gone, a fresh client is served.
  for (int sd : hogs)
    close(sd);
  put_file("held", "x");
  EXPECT_TRUE(eventually([&] {
    try {
      BrokerClient fresh;
      fresh.connect(broker->port());
      int32_t fd;
      return fresh.open("/held", &fd) == 0 && fresh.close_file(fd) == 0;
    } catch (BrokerClientError&) {
      return false;
    }
  }));
  EXPECT_TRUE(broker->running());
}

} // namespace
} // namespace Cindral::FsBroker::Test
