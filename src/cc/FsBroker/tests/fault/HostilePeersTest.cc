// Peers that try to make the broker hold what it should not: memory (large messages sent slowly,
// requests pipelined and answers never read, reads and listings too large to answer at once),
// descriptors, or the room others wait for (messages that trickle). Each attack runs for a few
// seconds while another client, and a fresh connection each round, are answered within a second;
// the broker stays under 512 MiB, its processor near idle where it only waits, and its memory
// comes back once the attackers have gone.

#include "FaultFixture.h"

#include "Common/tests/RawSocket.h"

#include "AsyncComm/CommHeader.h"
#include "AsyncComm/MemoryLimits.h"
#include "Common/Error.h"
#include "FsBroker/Lib/Protocol.h"
#include "FsBroker/Lib/Request/Parameters/Append.h"
#include "FsBroker/Lib/Request/Parameters/Exists.h"
#include "FsBroker/Lib/Request/Parameters/Pread.h"
#include "FsBroker/Lib/Request/Parameters/Readdir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Cindral::FsBroker::Test {
namespace {

using Lib::Protocol;
using Clock = std::chrono::steady_clock;
constexpr size_t KiB = 1024, MiB = 1024 * KiB;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

/// The longest another client may wait for an answer while an attack goes on: a waiter is given
/// room within seconds (slow holders are shed 2 s after it began to wait), on a loaded host too.
constexpr long SLOWEST_MS = 15000;

/// A figure of /proc/<pid>/status, in KiB.
size_t status_kib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  size_t kib = 0;
  while (status >> key) {
    if (key == field) {
      status >> kib;
      break;
    }
  }
  return kib;
}

size_t resident_mib(pid_t pid) {
  return status_kib(pid, "VmRSS:") / 1024;
}

/// The processor time a process has used, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // After the command's name, in parentheses: the state, ten more fields, then user and system.
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  std::string skipped;
  for (int i = 0; i < 11; ++i)
    fields >> skipped;
  unsigned long long user = 0, system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / sysconf(_SC_CLK_TCK);
}

/// Sends the whole of `bytes`, blocking; false when the connection refused them.
bool send_all(int sd, const uint8_t* bytes, size_t len) {
  while (len > 0) {
    ssize_t n = send(sd, bytes, len, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    bytes += n;
    len -= n;
  }
  return true;
}

/// What an attack works with: the broker, the connections and threads it starts (closed and
/// joined when it ends), and a flag that tells its threads to stop.
struct Attack {
  explicit Attack(BrokerProcess& of) : broker(of) {}
  ~Attack() { end(); }

  BrokerProcess& broker;
  std::vector<int> sockets;
  std::vector<std::unique_ptr<BrokerClient>> clients;
  std::vector<std::thread> threads;
  std::atomic<bool> stop{false};

  int connect() {
    int sd = raw_connect(broker.port());
    if (sd >= 0)
      sockets.push_back(sd);
    return sd;
  }

  /// Has a thread send `bytes` over `sd` again and again, as fast as the broker takes them,
  /// pausing `pause` between sends, until the attack ends or the connection does.
  void pump(int sd, std::vector<uint8_t> bytes,
            std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    threads.emplace_back([this, sd, bytes = std::move(bytes), pause] {
      fcntl(sd, F_SETFL, O_NONBLOCK);
      size_t at = 0;
      while (!stop) {
        ssize_t n = send(sd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
          return;
        if (n > 0)
          at = (at + n) % bytes.size();
        if (n <= 0 || pause.count())
          std::this_thread::sleep_for(n <= 0 ? std::chrono::milliseconds(1) : pause);
      }
    });
  }

  /// Connections that each ask for `amount` bytes of `file` and read their answers at `rate`
  /// bytes a second, through a receive buffer of `rcvbuf` bytes, from one thread.
  void slow_readers(const std::string& file, size_t count, uint32_t amount, size_t rate,
                    int rcvbuf) {
    std::vector<int> paced;
    for (size_t i = 0; i < count; ++i) {
      auto client = std::make_unique<BrokerClient>();
      client->connect(broker.port());
      int32_t fd;
      ASSERT_EQ(client->open(file, &fd), 0);
      setsockopt(client->descriptor(), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
      Lib::Request::Parameters::Pread record(fd, 0, amount, false);
      client->send_request(Protocol::COMMAND_PREAD, &record);
      fcntl(client->descriptor(), F_SETFL, O_NONBLOCK);
      paced.push_back(client->descriptor());
      clients.push_back(std::move(client));
    }
    threads.emplace_back([this, paced, rate] {
      constexpr int TICK_MS = 10;
      std::vector<uint8_t> sink(64 * KiB);
      size_t allowed = std::max<size_t>(rate * TICK_MS / 1000, 1);
      while (!stop) {
        for (int sd : paced)
          (void)recv(sd, sink.data(), std::min(allowed, sink.size()), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(TICK_MS));
      }
    });
  }

  void end() {
    stop = true;
    for (int sd : sockets)
      shutdown(sd, SHUT_RDWR);
    for (auto& client : clients)
      if (client->connected())
        shutdown(client->descriptor(), SHUT_RDWR);
    for (auto& t : threads)
      t.join();
    for (int sd : sockets)
      close(sd);
    threads.clear();
    sockets.clear();
    clients.clear();
  }
};

/// The header and record of an APPEND of `len` bytes to descriptor `fd`.
std::vector<uint8_t> append_head(int32_t fd, size_t len) {
  Lib::Request::Parameters::Append record(fd, static_cast<uint32_t>(len), false);
  return request_bytes(Protocol::COMMAND_APPEND, &record, 1, 0, len);
}

/// A whole APPEND of `len` bytes to descriptor `fd`.
std::vector<uint8_t> whole_append(int32_t fd, size_t len) {
  std::vector<uint8_t> bytes = append_head(fd, len);
  bytes.resize(bytes.size() + len, 'a');
  return bytes;
}

/// One attack of the table: the broker's options, and what the attack does.
struct AttackCase {
  std::string name;
  std::vector<std::string> options;
  /// The broker only waits while the attack goes on: its processor must stay near idle.
  bool only_waits;
  std::function<void(class HostilePeersTest&, Attack&)> run;
  /// How far above its start the broker's memory may stay once the attackers have gone: the
  /// allocator keeps caches of the small records that many connections leave behind.
  size_t kept_mib = 32;
};

void PrintTo(const AttackCase& c, std::ostream* os) {
  *os << c.name;
}

class HostilePeersTest : public FaultFixture, public ::testing::WithParamInterface<AttackCase> {
public:
  void SetUp() override {
    // The broker gives its free heap back to the system at every monitoring interval.
    extra_options = {"--Cindral.Monitoring.Interval=1000"};
    extra_options.insert(extra_options.end(), GetParam().options.begin(), GetParam().options.end());
    FaultFixture::SetUp();
    put_file("data", std::string(8 * MiB, 'd'));
    polite.connect(broker->port());
    start_mib = resident_mib(broker->pid());
  }

  /// One round of the other clients: the long-standing one and a fresh connection each ask
  /// whether /data exists; the slower of them, and the broker's memory, are noted.
  void round() {
    auto started = Clock::now();
    bool exists = false;
    bool answered = polite.exists("/data", &exists) == 0 && exists;
    try {
      BrokerClient fresh;
      fresh.connect(broker->port());
      answered = answered && fresh.exists("/data", &exists) == 0 && exists;
    } catch (BrokerClientError&) {
      answered = false;
    }
    (answered ? served : refused)++;
    slowest = std::max(slowest, Clock::now() - started);
    peak_mib = std::max(peak_mib, resident_mib(broker->pid()));
  }

  /// Fresh clients each append 4 KiB, 64 KiB and 1 MiB to a file of their own; each answer must
  /// come within the client's wait, and the slowest counts as a round.
  void fresh_appends() {
    std::vector<double> seconds;
    for (size_t size : {4 * KiB, 64 * KiB, 1 * MiB}) {
      auto started = Clock::now();
      int32_t result = -1;
      try {
        BrokerClient fresh;
        fresh.connect(broker->port());
        int32_t fd;
        std::string name = "/fresh-" + std::to_string(fresh_files++);
        ASSERT_EQ(fresh.create(name, true, &fd), 0);
        std::vector<uint8_t> data(size, 'f');
        uint64_t offset;
        result = fresh.append(fd, data.data(), static_cast<uint32_t>(size), false, &offset);
      } catch (BrokerClientError&) {
      }
      EXPECT_EQ(result, 0) << "a fresh APPEND of " << size << " bytes was not answered";
      auto took = Clock::now() - started;
      slowest = std::max(slowest, took);
      seconds.push_back(std::chrono::duration<double>(took).count());
    }
    std::cout << GetParam().name << ": fresh APPENDs of 4 KiB, 64 KiB and 1 MiB answered in "
              << seconds[0] << ", " << seconds[1] << " and " << seconds[2] << " s" << std::endl;
  }

  /// Rounds for `seconds`.
  void watch(int seconds) {
    auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      round();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // What the attacks use of the fixture.
  using BrokerFixture::broker;
  using BrokerFixture::put_file;
  using FaultFixture::root;

  BrokerClient polite;
  size_t start_mib = 0;
  size_t peak_mib = 0;
  size_t served = 0;
  size_t refused = 0;
  size_t fresh_files = 0;
  Clock::duration slowest{};
};

TEST_P(HostilePeersTest, BrokerStaysBoundedAndServesOthers) {
  Attack attack(*broker);
  double cpu_before = cpu_seconds(broker->pid());
  auto started = Clock::now();
  GetParam().run(*this, attack);
  double cpu = cpu_seconds(broker->pid()) - cpu_before;
  double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  attack.end();
  round();

  EXPECT_GT(served, 0u);
  EXPECT_EQ(refused, 0u);
  auto slowest_ms = std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count();
  std::cout << GetParam().name << ": " << start_mib << " MiB at start, " << peak_mib
            << " MiB at most; " << served << " rounds of other clients answered, the slowest in "
            << slowest_ms << " ms; " << cpu << " s of processor in " << elapsed << " s"
            << std::endl;
  if (SANITIZED)
    return;
  EXPECT_LT(peak_mib, 512u) << "started at " << start_mib << " MiB";
  // Bounds a loaded host keeps: what they catch are clients kept waiting for tens of seconds or
  // for good, and a broker that spins a whole processor while it only waits.
  EXPECT_LT(slowest_ms, SLOWEST_MS);
  if (GetParam().only_waits) {
    EXPECT_LT(cpu, 0.5 * elapsed) << "the broker works while it only waits";
  }
  size_t now = 0;
  size_t kept = GetParam().kept_mib;
  EXPECT_TRUE(eventually([&] { return (now = resident_mib(broker->pid())) < start_mib + kept; }))
      << now << " MiB resident, started at " << start_mib << " MiB";
}

/// `count` connections read PREADs of 60 MiB at 1 MB/s each while fresh clients append.
std::function<void(HostilePeersTest&, Attack&)> sixty_megabyte_readers(size_t count) {
  return [count](HostilePeersTest& t, Attack& a) {
    t.put_file("sparse", "");
    ASSERT_EQ(truncate((t.root + "/sparse").c_str(), 64 * MiB), 0);
    a.slow_readers("/sparse", count, 60 * MiB, 1000 * 1000, 64 * KiB);
    t.watch(1);
    t.fresh_appends();
  };
}

const AttackCase ATTACKS[] = {
    {"OneMessageHoldsAllRoomAnotherWaits",
     {},
     true,
     [](HostilePeersTest& t, Attack& a) {
       // A header announcing more than all room there is, then nothing; another connection's
       // whole 1 MiB APPEND waits for room without being polled, and is answered once the first
       // has gone.
       int hog = a.connect();
       auto head = append_head(1, 256 * MiB);
       ASSERT_TRUE(send_all(hog, head.data(), head.size()));
       int waiter = a.connect();
       auto append = whole_append(1, 1 * MiB);
       a.threads.emplace_back([=] { send_all(waiter, append.data(), append.size()); });
       t.watch(3);
       shutdown(hog, SHUT_RDWR);
       uint8_t header[CommHeader::FIXED_LENGTH];
       ASSERT_EQ(recv(waiter, header, sizeof(header), MSG_WAITALL), (ssize_t)sizeof(header))
           << "the waiting APPEND was never answered";
     }},
    {"LargeAppendsSentSlowly",
     {},
     false,
     [](HostilePeersTest& t, Attack& a) {
       // 40 connections announce APPENDs of 64 MiB and send them 1 MiB at a time.
       std::vector<uint8_t> piece(1 * MiB, 'x');
       for (int i = 0; i < 40; ++i) {
         int sd = a.connect();
         auto head = append_head(1, 64 * MiB);
         ASSERT_TRUE(send_all(sd, head.data(), head.size()));
         a.pump(sd, piece, std::chrono::milliseconds(10));
       }
       t.watch(4);
     }},
    {"RequestsPipelinedAndAnswersNeverRead",
     {},
     false,
     [](HostilePeersTest& t, Attack& a) {
       // Ten connections pipeline EXISTS in a request group of their own, as fast as the broker
       // reads them, and read no answer.
       for (uint32_t gid = 1; gid <= 10; ++gid) {
         Lib::Request::Parameters::Exists record("/data");
         std::vector<uint8_t> many;
         for (int i = 0; i < 1000; ++i) {
           auto one = request_bytes(Protocol::COMMAND_EXISTS, &record, i + 1, gid);
           many.insert(many.end(), one.begin(), one.end());
         }
         a.pump(a.connect(), many);
       }
       t.watch(4);
     }},
    {"ListingsOfALargeDirectoryNeverRead",
     {},
     false,
     [](HostilePeersTest& t, Attack& a) {
       // 5,000 names of 200 bytes: each listing is 1 MiB; 50 of them pipelined, none read.
       for (int i = 0; i < 5000; ++i)
         t.put_file("big/" + std::string(190, 'n') + std::to_string(10000 + i), "");
       int sd = a.connect();
       Lib::Request::Parameters::Readdir record("/big");
       for (uint32_t i = 1; i <= 50; ++i) {
         auto bytes = request_bytes(Protocol::COMMAND_READDIR, &record, i);
         ASSERT_TRUE(send_all(sd, bytes.data(), bytes.size()));
       }
       t.watch(3);
     }},
    {"LargeReadsOnManyConnectionsNeverRead",
     {},
     false,
     [](HostilePeersTest& t, Attack&) {
       // 20 connections each ask for 64 MiB of a sparse file and read nothing.
       t.put_file("sparse", "");
       ASSERT_EQ(truncate((t.root + "/sparse").c_str(), 64 * MiB), 0);
       std::vector<std::unique_ptr<BrokerClient>> readers;
       for (int i = 0; i < 20; ++i) {
         readers.push_back(std::make_unique<BrokerClient>());
         readers.back()->connect(t.broker->port());
         int32_t fd;
         ASSERT_EQ(readers.back()->open("/sparse", &fd), 0);
         Lib::Request::Parameters::Pread record(fd, 0, 64 * MiB, false);
         readers.back()->send_request(Protocol::COMMAND_PREAD, &record);
       }
       t.watch(3);
     }},
    {"LargeReadsPipelinedNeverRead",
     {},
     false,
     [](HostilePeersTest& t, Attack&) {
       // One connection pipelines 200 PREADs of 8 MiB and reads none of the answers.
       BrokerClient greedy;
       greedy.connect(t.broker->port());
       int32_t fd;
       ASSERT_EQ(greedy.open("/data", &fd), 0);
       for (int i = 0; i < 200; ++i) {
         Lib::Request::Parameters::Pread record(fd, 0, 8 * MiB, false);
         greedy.send_request(Protocol::COMMAND_PREAD, &record);
       }
       t.watch(3);
     }},
    {"ReadsLargerThanAConnectionMayHold",
     {},
     false,
     [](HostilePeersTest& t, Attack&) {
       // Four connections each ask for 2 GiB of a sparse file and read as fast as they can: each
       // is answered short, with at most what one connection may hold (the first with all of
       // it; those served while the pool is busy with less).
       t.put_file("huge", "");
       ASSERT_EQ(truncate((t.root + "/huge").c_str(), 4ll << 30), 0);
       std::vector<std::unique_ptr<BrokerClient>> readers;
       for (int i = 0; i < 4; ++i) {
         readers.push_back(std::make_unique<BrokerClient>());
         readers.back()->connect(t.broker->port());
         int32_t fd;
         ASSERT_EQ(readers.back()->open("/huge", &fd), 0);
         Lib::Request::Parameters::Pread record(fd, 0, INT32_MAX, false);
         readers.back()->send_request(Protocol::COMMAND_PREAD, &record);
       }
       std::vector<size_t> sizes(readers.size());
       std::vector<std::thread> threads;
       for (size_t i = 0; i < readers.size(); ++i)
         threads.emplace_back([&, i] {
           BrokerResponse answer;
           if (readers[i]->receive(answer) && answer.error() == 0)
             sizes[i] = answer.data().size();
         });
       t.watch(3);
       for (auto& thread : threads)
         thread.join();
       size_t most = MemoryLimits::of_this_host().connection - 4096;
       for (size_t size : sizes) {
         EXPECT_GT(size, 0u);
         EXPECT_LE(size, most);
       }
       EXPECT_EQ(*std::max_element(sizes.begin(), sizes.end()), most);
     }},
    {"ThousandsOfIncompleteSmallAppends",
     {},
     false,
     [](HostilePeersTest& t, Attack& a) {
       // As many connections as descriptors allow, up to 15,000, each with half of an APPEND of
       // 64 KiB sent.
       struct rlimit limit {};
       getrlimit(RLIMIT_NOFILE, &limit);
       size_t connections = std::min<size_t>(15000, limit.rlim_cur - 512);
       auto head = append_head(1, 64 * KiB);
       head.resize(head.size() + 32 * KiB, 'h');
       for (size_t i = 0; i < connections; ++i) {
         int sd = a.connect();
         ASSERT_GE(sd, 0) << "after " << i << " connections";
         fcntl(sd, F_SETFL, O_NONBLOCK);
         (void)send(sd, head.data(), head.size(), MSG_NOSIGNAL);
       }
       t.watch(3);
     },
     96},
    {"MessagesThatTrickleDoNotKeepOthersOut",
     {"--timeout=3000"},
     true,
     [](HostilePeersTest& t, Attack& a) {
       // Four connections announce 64 MiB and send a byte a second; another client's APPEND of
       // 1 MiB is answered once the request time-out has ended the tricklers that hold room.
       for (int i = 0; i < 4; ++i) {
         int sd = a.connect();
         auto head = append_head(1, 64 * MiB);
         ASSERT_TRUE(send_all(sd, head.data(), head.size()));
         a.pump(sd, {'t'}, std::chrono::milliseconds(1000));
       }
       BrokerClient appender;
       appender.connect(t.broker->port());
       int32_t fd;
       ASSERT_EQ(appender.create("/appended", true, &fd), 0);
       std::vector<uint8_t> data(1 * MiB, 'a');
       std::atomic<int32_t> result{-1};
       std::thread append([&] {
         uint64_t offset;
         result =
             appender.append(fd, data.data(), static_cast<uint32_t>(data.size()), false, &offset);
       });
       t.watch(3);
       append.join();
       EXPECT_EQ(result.load(), 0);
     }},
    {"ALargerMessageIsNotOvertaken",
     {},
     false,
     [](HostilePeersTest& t, Attack& a) {
       // Four connections pipeline APPENDs of 32 MiB; a message of 160 MiB, more than all room
       // there is, still gets its turn while they go on.
       for (int i = 0; i < 4; ++i)
         a.pump(a.connect(), whole_append(1, 32 * MiB));
       int big = a.connect();
       struct timeval tv {
         30, 0
       };
       setsockopt(big, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
       setsockopt(big, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
       auto bytes = whole_append(1, 160 * MiB);
       std::atomic<bool> answered{false};
       std::thread sender([&] {
         uint8_t header[CommHeader::FIXED_LENGTH];
         answered = send_all(big, bytes.data(), bytes.size()) &&
                    recv(big, header, sizeof(header), MSG_WAITALL) == (ssize_t)sizeof(header);
       });
       t.watch(3);
       sender.join();
       EXPECT_TRUE(answered) << "the large message was never answered";
     }},
    {"HalfAHeaderOrHalfAPayload",
     {"--timeout=3000"},
     true,
     [](HostilePeersTest& t, Attack& a) {
       // Both connections are closed once the request time-out has passed.
       int half_header = a.connect();
       auto head = append_head(1, 1 * KiB);
       ASSERT_TRUE(send_all(half_header, head.data(), 19));
       int half_payload = a.connect();
       head.resize(head.size() + 512, 'p');
       ASSERT_TRUE(send_all(half_payload, head.data(), head.size()));
       t.watch(3);
       for (int sd : {half_header, half_payload}) {
         char c;
         struct timeval tv {
           10, 0
         };
         setsockopt(sd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
         ssize_t n = recv(sd, &c, 1, 0);
         EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << "the connection is still open";
       }
     }},
    {"ADripReaderAndAQuietSenderOfMoreThanThePool",
     {},
     true,
     [](HostilePeersTest& t, Attack& a) {
       // One reads a PREAD of 4 MiB at 1 KB/s through a 16 KiB buffer; another sends the header
       // of a 200 MiB APPEND and 128 KiB of it, then nothing. Fresh APPENDs of every size are
       // answered meanwhile.
       a.slow_readers("/data", 1, 4 * MiB, 1000, 16 * KiB);
       int quiet = a.connect();
       auto head = append_head(1, 200 * MiB);
       head.resize(head.size() + 128 * KiB, 'q');
       ASSERT_TRUE(send_all(quiet, head.data(), head.size()));
       t.watch(1);
       t.fresh_appends();
       t.watch(1);
     }},
    {"ThreeReadersOfSixtyMegabytesAtOneMegabyteASecond", {}, false, sixty_megabyte_readers(3)},
    {"TwelveReadersOfSixtyMegabytesAtOneMegabyteASecond", {}, false, sixty_megabyte_readers(12)},
    {"AThousandReadersAt600BytesASecond",
     {},
     false,
     [](HostilePeersTest& t, Attack& a) {
       a.slow_readers("/data", 1000, 1 * MiB, 600, 4 * KiB);
       t.watch(1);
       t.fresh_appends();
     },
     64},
    {"OneConnectionOpensOneFileOverAndOver",
     {},
     false,
     [](HostilePeersTest& t, Attack&) {
       // Its opens are refused past its share of descriptors; others still connect and open.
       BrokerClient hog;
       hog.connect(t.broker->port());
       int32_t fd;
       size_t opened = 0;
       while (hog.open("/data", &fd) == 0)
         ASSERT_LT(++opened, 1u << 20);
       struct rlimit limit {};
       getrlimit(RLIMIT_NOFILE, &limit);
       size_t files = limit.rlim_cur - std::max<size_t>(64, limit.rlim_cur / 8);
       EXPECT_EQ(opened, files / 4);
       t.watch(2);
       BrokerClient other;
       other.connect(t.broker->port());
       EXPECT_EQ(other.open("/data", &fd), 0);
     }},
};

/// The table, and the attacks of slow peers once more with the reactors waiting in poll().
std::vector<AttackCase> all_attacks() {
  std::vector<AttackCase> all(std::begin(ATTACKS), std::end(ATTACKS));
  for (const AttackCase& attack : ATTACKS) {
    if (attack.name.find("Readers") == std::string::npos &&
        attack.name.find("DripReader") == std::string::npos)
      continue;
    AttackCase under_poll = attack;
    under_poll.name += "UnderPoll";
    under_poll.options.push_back("--Comm.UsePoll=true");
    all.push_back(under_poll);
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Attacks, HostilePeersTest, ::testing::ValuesIn(all_attacks()),
                         [](const ::testing::TestParamInfo<AttackCase>& info) {
                           return info.param.name;
                         });

} // namespace
} // namespace Cindral::FsBroker::Test
