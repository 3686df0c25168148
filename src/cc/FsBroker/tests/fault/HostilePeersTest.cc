// Peers that try to make the broker hold memory: many connections that announce large messages
// and send them slowly, and a client that pipelines large reads and never reads the answers. The
// broker's resident memory stays bounded while another client is served throughout, and comes
// back once they leave.

#include "FaultFixture.h"

#include "AsyncComm/CommHeader.h"
#include "Common/Error.h"
#include "FsBroker/Lib/Protocol.h"
#include "FsBroker/Lib/Request/Parameters/Pread.h"

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Cindral::FsBroker::Test {
namespace {

using Lib::Protocol;
constexpr size_t MiB = 1 << 20;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

/// The resident memory of a process, in MiB.
size_t resident_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  size_t kib = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> kib;
      break;
    }
  }
  return kib / 1024;
}

/// A plain non-blocking connection to the broker.
int connect_raw(uint16_t port) {
  int sd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(sd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0) {
    close(sd);
    return -1;
  }
  fcntl(sd, F_SETFL, O_NONBLOCK);
  return sd;
}

/// The watcher of a test: the broker's peak resident memory, and a polite client whose every
/// request must be answered.
class Watch {
public:
  Watch(BrokerProcess& broker, BrokerClient& polite) : m_broker(broker), m_polite(polite) {}

  /// One round: a request of the polite client, and a look at the broker's memory.
  void round() {
    bool exists = false;
    if (m_polite.exists("/data", &exists) == 0 && exists)
      ++served;
    else
      ++refused;
    peak_mib = std::max(peak_mib, resident_mib(m_broker.pid()));
  }

  size_t served = 0;
  size_t refused = 0;
  size_t peak_mib = 0;

private:
  BrokerProcess& m_broker;
  BrokerClient& m_polite;
};

class HostilePeersTest : public FaultFixture {
protected:
  void SetUp() override {
    // The broker gives its free heap back to the system at every monitoring interval.
    extra_options = {"--Cindral.Monitoring.Interval=1000"};
    FaultFixture::SetUp();
    put_file("data", std::string(8 * MiB, 'd'));
    polite.connect(broker->port());
    start_mib = resident_mib(broker->pid());
  }

  /// After the attackers have gone: the broker serves, and its memory comes back near its start.
  void expect_recovered(Watch& watch) {
    EXPECT_GT(watch.served, 0u);
    EXPECT_EQ(watch.refused, 0u);
    if (SANITIZED)
      return;
    EXPECT_LT(watch.peak_mib, 512u) << "started at " << start_mib << " MiB";
    size_t now = 0;
    EXPECT_TRUE(eventually([&] { return (now = resident_mib(broker->pid())) < start_mib + 32; }))
        << now << " MiB resident, started at " << start_mib << " MiB";
    std::cout << "broker resident: " << start_mib << " MiB at start, " << watch.peak_mib
              << " MiB at most, " << now << " MiB after; " << watch.served
              << " requests of another client served meanwhile" << std::endl;
  }

  BrokerClient polite;
  size_t start_mib = 0;
};

TEST_F(HostilePeersTest, SlowLargeMessagesDoNotPinMemory) {
  // 40 connections announce an APPEND of 32 MiB each and send it in 256 KiB pieces as fast as the
  // broker takes them, for five seconds.
  std::vector<int> attackers;
  for (int i = 0; i < 40; ++i) {
    int sd = connect_raw(broker->port());
    ASSERT_GE(sd, 0);
    CommHeader header(Protocol::COMMAND_APPEND);
    header.flags = CommHeader::FLAG_REQUEST;
    header.total_len = static_cast<uint32_t>(CommHeader::FIXED_LENGTH + 32 * MiB);
    uint8_t bytes[CommHeader::FIXED_LENGTH];
    uint8_t* p = bytes;
    header.encode(&p);
    ASSERT_EQ(send(sd, bytes, sizeof(bytes), MSG_NOSIGNAL), (ssize_t)sizeof(bytes));
    attackers.push_back(sd);
  }
  std::string piece(256 * 1024, 'x');
  Watch watch(*broker, polite);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < end) {
    for (int sd : attackers)
      (void)send(sd, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    watch.round();
  }
  for (int sd : attackers)
    close(sd);
  watch.round();
  expect_recovered(watch);
}

TEST_F(HostilePeersTest, UnreadAnswersDoNotPinMemory) {
  // One client pipelines 200 PREADs of 8 MiB and reads none of the answers.
  BrokerClient greedy;
  greedy.connect(broker->port());
  int32_t fd;
  ASSERT_EQ(greedy.open("/data", &fd), 0);
  for (int i = 0; i < 200; ++i) {
    Lib::Request::Parameters::Pread record(fd, 0, 8 * MiB, false);
    greedy.send_request(Protocol::COMMAND_PREAD, &record);
  }
  Watch watch(*broker, polite);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end)
    watch.round();
  greedy.reset();
  watch.round();
  expect_recovered(watch);
}

} // namespace
} // namespace Cindral::FsBroker::Test
