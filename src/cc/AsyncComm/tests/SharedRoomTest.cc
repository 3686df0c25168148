// Peers that try to keep from others the room all connections share, in every polling mode: each
// attack of the table sets up its peers (slow readers of large answers, messages announced and
// not sent, streams of requests that hold room for a while), then fresh clients send requests of
// 4 KiB, 64 KiB and 1 MiB, which must be answered within a bound that a loaded host keeps, far
// below the minutes such attacks held them before; each row then checks whom the pool shed and
// whom it spared. Sizes are small: the pool here is 8 MiB.
//
// Beside the table: the race between a writer whose answers begin to wait for the peer and the
// reactor thread that finds the connection idle, forced in the order that lost the connection
// from the stall watch.

#include "CommTestSupport.h"

#include "AsyncComm/IOHandlerData.h"
#include "AsyncComm/MemoryPool.h"
#include "AsyncComm/ProgressWatch.h"
#include "Common/Error.h"
#include "Common/tests/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>

using namespace Cindral;
using namespace Cindral::Test;

namespace {

constexpr size_t KiB = 1024, MiB = 1024 * KiB;
using Clock = std::chrono::steady_clock;
/// What a fresh client may wait for an answer, on a host loaded by other work. The attacks held
/// such answers back for minutes, or for good.
constexpr auto FRESH_LIMIT = std::chrono::seconds(25);
constexpr auto LIMIT = std::chrono::seconds(60);

/// Answers "R<n>" with n bytes, cut to the room its connection promised (as the broker cuts a
/// read); "D..." after 50 ms, on a worker of its own (as the broker carries out an APPEND); any
/// other request at once with 4 bytes.
class RoomServer : public DispatchHandler {
public:
  RoomServer() : m_worker([this] { work(); }) {}
  ~RoomServer() override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_cond.notify_all();
    m_worker.join();
  }

  size_t expected_response_size(EventPtr& event) override { return read_size(*event); }

  void handle(EventPtr& event) override {
    if (event->type == Event::DISCONNECT) {
      ++disconnects;
      return;
    }
    if (event->type != Event::MESSAGE)
      return;
    if (event->payload_len > 0 && event->payload[0] == 'D') {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_delayed.push_back(event);
      }
      m_cond.notify_one();
      return;
    }
    answer(event);
  }

  std::atomic<int> disconnects{0};

private:
  static size_t read_size(const Event& event) {
    if (event.payload_len < 2 || event.payload[0] != 'R')
      return 0;
    return std::stoul(std::string(reinterpret_cast<const char*>(event.payload) + 1,
                                  std::min<size_t>(event.payload_len - 1, 12)));
  }

  static void answer(const EventPtr& event) {
    size_t size = read_size(*event);
    size = size ? std::min(size, event->answer_room) : 4;
    CommHeader header;
    header.initialize_from_request_header(event->header);
    StaticBuffer data(new uint8_t[size], static_cast<uint32_t>(size), true);
    memset(data.base, 'a', size);
    CommBufPtr cbuf(new CommBuf(header, 0, data));
    Comm::instance()->send_response(CommAddress(event->addr), cbuf);
  }

  void work() {
    for (;;) {
      EventPtr event;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [&] { return m_stop || !m_delayed.empty(); });
        if (m_delayed.empty())
          return;
        event = std::move(m_delayed.front());
        m_delayed.pop_front();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      answer(event);
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::deque<EventPtr> m_delayed;
  bool m_stop{false};
  std::thread m_worker;
};

std::vector<uint8_t> message(const std::string& payload, uint32_t id = 1) {
  CommHeader header(1, 0);
  header.flags = CommHeader::FLAG_REQUEST;
  header.id = id;
  return encode_message(header, payload);
}

/// A request for an answer of `size` bytes.
std::vector<uint8_t> read_request(size_t size, uint32_t id = 1) {
  return message("R" + std::to_string(size), id);
}

/// A request of `size` payload bytes that holds them for 50 ms ('D'), or not ('A').
std::vector<uint8_t> append_request(size_t size, bool delayed = false, uint32_t id = 1) {
  std::string payload(size, 'p');
  payload[0] = delayed ? 'D' : 'A';
  return message(payload, id);
}

/// The header of a message of `len` payload bytes, and `sent` bytes of its payload.
std::vector<uint8_t> announced(size_t len, size_t sent) {
  CommHeader header(1, 0);
  header.flags = CommHeader::FLAG_REQUEST;
  header.total_len = static_cast<uint32_t>(38 + len);
  std::vector<uint8_t> bytes(38);
  uint8_t* p = bytes.data();
  header.encode(&p);
  bytes.resize(38 + sent, 'p');
  return bytes;
}

/// A client socket; a receive buffer of `rcvbuf` bytes when not 0 (a reader that takes little
/// at a time).
int client(const InetAddr& server, int rcvbuf = 0) {
  int sd = socket(AF_INET, SOCK_STREAM, 0);
  if (rcvbuf)
    setsockopt(sd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
  if (connect(sd, reinterpret_cast<const sockaddr*>(&server), sizeof(sockaddr_in)) < 0) {
    close(sd);
    return -1;
  }
  return sd;
}

/// Reads one whole response from a blocking socket; false when it did not come.
bool read_answer(int sd) {
  CommHeader header;
  return read_message(sd, header);
}

/// The peers of one attack: sockets read at a pace of their own by one thread, and peers with a
/// thread of their own that send and read; and whether the server ended each.
class Attack {
public:
  explicit Attack(const InetAddr& server) : m_server(server) {}
  ~Attack() { end(); }

  const InetAddr& server() const { return m_server; }

  /// A peer that asks for an answer of `size` bytes and reads it at `rate` bytes a second
  /// through a receive buffer of `rcvbuf` bytes; its index.
  size_t reader(size_t size, size_t rate, int rcvbuf = 16 * KiB) {
    int sd = client(m_server, rcvbuf);
    auto request = read_request(size);
    EXPECT_TRUE(write_all(sd, request.data(), request.size()));
    fcntl(sd, F_SETFL, O_NONBLOCK);
    return add(sd, rate, true);
  }

  /// A peer that announces a message of `len` bytes, sends `sent` of it, then nothing.
  size_t quiet_sender(size_t len, size_t sent) {
    int sd = client(m_server);
    auto bytes = announced(len, sent);
    EXPECT_TRUE(write_all(sd, bytes.data(), bytes.size()));
    fcntl(sd, F_SETFL, O_NONBLOCK);
    return add(sd, 0, true);
  }

  /// A peer that sends `request` `depth` times, then once more for each answer it reads (as
  /// fast as it comes), until the attack ends; read() counts its answers.
  size_t streamer(std::vector<uint8_t> request, int depth) {
    int sd = client(m_server);
    size_t index = add(sd, 0, false);
    Peer* peer = m_peers.back().get();
    m_threads.emplace_back([this, peer, request = std::move(request), depth] {
      for (int i = 0; i < depth; ++i)
        if (!write_all(peer->sd, request.data(), request.size()))
          return;
      while (!m_stop) {
        if (!read_answer(peer->sd)) {
          peer->ended = !m_stop;
          return;
        }
        ++peer->read;
        if (!write_all(peer->sd, request.data(), request.size()))
          return;
      }
    });
    return index;
  }

  /// A peer that sends `bytes` whole, then reads one answer; read() is 1 once it has come.
  size_t sender(std::vector<uint8_t> bytes) { return streamer(std::move(bytes), 1); }

  /// Starts the thread that reads the paced peers.
  void start() {
    m_threads.emplace_back([this] { pace(); });
  }

  bool ended(size_t index) const { return m_peers[index]->ended; }
  size_t read(size_t index) const { return m_peers[index]->read; }
  size_t count_ended() const {
    return std::count_if(m_peers.begin(), m_peers.end(), [](auto& p) { return p->ended.load(); });
  }

  void end() {
    m_stop = true;
    for (auto& peer : m_peers)
      shutdown(peer->sd, SHUT_RDWR);
    for (auto& thread : m_threads)
      thread.join();
    m_threads.clear();
    for (auto& peer : m_peers)
      close(peer->sd);
    m_peers.clear();
  }

private:
  struct Peer {
    int sd;
    size_t rate;
    bool paced;
    std::atomic<size_t> read{0};
    std::atomic<bool> ended{false};
  };

  size_t add(int sd, size_t rate, bool paced) {
    EXPECT_GE(sd, 0);
    auto peer = std::make_unique<Peer>();
    peer->sd = sd;
    peer->rate = rate;
    peer->paced = paced;
    m_peers.push_back(std::move(peer));
    return m_peers.size() - 1;
  }

  /// Every 10 ms, each paced peer takes what its rate allows, and its end is noted.
  void pace() {
    constexpr int TICK_MS = 10;
    std::vector<uint8_t> buffer(64 * KiB);
    while (!m_stop) {
      for (auto& peer : m_peers) {
        if (!peer->paced || peer->ended)
          continue;
        size_t allowed = std::max<size_t>(peer->rate * TICK_MS / 1000, 1);
        ssize_t n = recv(peer->sd, buffer.data(), std::min(allowed, buffer.size()), 0);
        if (n > 0)
          peer->read += n;
        else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
          peer->ended = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(TICK_MS));
    }
  }

  InetAddr m_server;
  std::vector<std::unique_ptr<Peer>> m_peers;
  std::vector<std::thread> m_threads;
  std::atomic<bool> m_stop{false};
};

struct RoomCase {
  const char* name;
  /// The pool, and a connection's bound; each share is 8 KiB.
  size_t pool;
  size_t connection;
  /// Sets up the attack's peers; a check to make once the fresh clients were answered.
  std::function<void(Attack&)> attack;
  std::function<void(Attack&)> check;
};

struct RoomParam {
  RoomCase attack;
  PollMode mode;
};

void PrintTo(const RoomParam& p, std::ostream* os) {
  *os << p.attack.name << "/" << mode_name(::testing::TestParamInfo<PollMode>(p.mode, 0));
}

class SharedRoomTest : public ::testing::TestWithParam<RoomParam> {
protected:
  void SetUp() override {
    start_reactors(GetParam().mode);
    ReactorFactory::set_memory_pool(std::make_shared<MemoryPool>(
        MemoryLimits{2 * GetParam().attack.pool, GetParam().attack.connection, 8 * KiB,
                     GetParam().attack.pool}));
  }
  void TearDown() override {
    Comm::destroy();
    ReactorFactory::use_poll = false;
    ReactorFactory::ms_epollet = true;
  }
};

TEST_P(SharedRoomTest, FreshClientsAreServedWhileTheAttackGoesOn) {
  const RoomCase& c = GetParam().attack;
  auto server = std::make_shared<RoomServer>();
  InetAddr addr = listen_loopback(server);
  Attack attack(addr);
  c.attack(attack);
  attack.start();
  // The attack takes hold: what it can take is taken, and the rest waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  std::vector<double> seconds;
  for (size_t size : {4 * KiB, 64 * KiB, 1 * MiB}) {
    int sd = client(addr);
    ASSERT_GE(sd, 0);
    struct timeval limit = {std::chrono::seconds(FRESH_LIMIT).count(), 0};
    setsockopt(sd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    auto started = Clock::now();
    auto request = append_request(size);
    ASSERT_TRUE(write_all(sd, request.data(), request.size()));
    bool answered = read_answer(sd);
    seconds.push_back(std::chrono::duration<double>(Clock::now() - started).count());
    close(sd);
    EXPECT_TRUE(answered) << "a fresh request of " << size << " bytes was not answered within "
                          << FRESH_LIMIT.count() << " s";
  }
  if (c.check)
    c.check(attack);
  std::cout << c.name << ": fresh requests of 4 KiB, 64 KiB and 1 MiB answered in " << seconds[0]
            << ", " << seconds[1] << " and " << seconds[2]
            << " s; ends seen by the attackers so far "
            << "(a slow reader sees its end once it has read what had been sent): "
            << attack.count_ended() << std::endl;
  attack.end();
  EXPECT_TRUE(wait_until([&] { return ReactorFactory::memory_pool()->used() == 0; }, LIMIT));
}

const RoomCase ATTACKS[] = {
    {"ADripReaderAndAQuietSenderOfMoreThanThePool", 8 * MiB, 4 * MiB,
     [](Attack& a) {
       // One reads a 2 MiB answer at 1 KB/s through a 16 KiB buffer; another announces 16 MiB
       // and sends 128 KiB of it. Neither holds back anyone, and nobody is shed.
       a.reader(2 * MiB, 1000);
       a.quiet_sender(16 * MiB, 128 * KiB);
     },
     [](Attack& a) {
       EXPECT_FALSE(a.ended(0));
       EXPECT_FALSE(a.ended(1));
     }},
    {"OneSlowReaderHoldsThePool", 8 * MiB, 8 * MiB,
     [](Attack& a) { a.reader(8 * MiB, 1000 * 1000); },
     [](Attack& a) { EXPECT_TRUE(wait_until([&] { return a.ended(0); }, LIMIT)); }},
    {"ThreeReadersAtOneMegabyteASecondBesideOneAtFullSpeed", 8 * MiB, 4 * MiB,
     [](Attack& a) {
       // The full-speed reader asks for 4 MiB answers one after another, and always holds room;
       // the steady readers of 3.75 MiB answers take the rest, and wait for more.
       a.streamer(read_request(4 * MiB), 2);
       std::this_thread::sleep_for(std::chrono::milliseconds(100));
       for (int i = 0; i < 3; ++i)
         a.reader(3840 * KiB, 1000 * 1000);
     },
     [](Attack& a) {
       // The reader that keeps up is never shed.
       EXPECT_FALSE(a.ended(0));
       EXPECT_GT(a.read(0), 0u);
     }},
    {"TwelveReadersAtOneMegabyteASecond", 8 * MiB, 4 * MiB,
     [](Attack& a) {
       for (int i = 0; i < 12; ++i)
         a.reader(3840 * KiB, 1000 * 1000);
     },
     nullptr},
    {"HundredsOfReadersAt600BytesASecond", 32 * MiB, 16 * MiB,
     [](Attack& a) {
       for (int i = 0; i < 200; ++i)
         a.reader(1 * MiB, 600, 4 * KiB);
     },
     nullptr},
    {"AMessageLargerThanThePoolBehindOneThatDrips", 8 * MiB, 4 * MiB,
     [](Attack& a) {
       // Both go to the lane beside the pool; the second, sent at once, waits there for the
       // first, which sends no more: that one is shed once the second has waited.
       a.quiet_sender(12 * MiB, 64 * KiB);
       std::this_thread::sleep_for(std::chrono::milliseconds(100));
       a.sender(append_request(12 * MiB));
     },
     [](Attack& a) {
       EXPECT_TRUE(wait_until([&] { return a.ended(0); }, LIMIT));
       EXPECT_TRUE(wait_until([&] { return a.read(1) > 0; }, LIMIT))
           << "the large message was never answered";
     }},
    {"AMessageJustUnderThePoolBehindSlowReadersAndStreamsOfRequests", 8 * MiB, 8 * MiB,
     [](Attack& a) {
       // Two slow readers hold most of the pool; two streams of 512 KiB requests that hold their
       // room a while come and go, and a reader at full speed asks for 1 MiB answers one after
       // another; a message of the pool less 64 KiB still gets its room.
       a.reader(3 * MiB, 100 * 1000);
       a.reader(3 * MiB, 100 * 1000);
       a.streamer(append_request(512 * KiB, true), 2);
       a.streamer(append_request(512 * KiB, true), 2);
       a.streamer(read_request(1 * MiB), 2);
       std::this_thread::sleep_for(std::chrono::milliseconds(100));
       a.sender(append_request(8 * MiB - 64 * KiB));
     },
     [](Attack& a) {
       EXPECT_TRUE(wait_until([&] { return a.read(5) > 0; }, LIMIT))
           << "the large message was never answered";
       // The slow readers made way; those that keep up were never shed.
       EXPECT_TRUE(wait_until([&] { return a.ended(0) && a.ended(1); }, LIMIT));
       for (size_t fast : {2, 3, 4})
         EXPECT_FALSE(a.ended(fast)) << fast;
     }},
};

/// What the race's hook works with.
struct Race {
  InetAddr peer;
  RecorderPtr server;
  std::atomic<bool> raced{false};
} g_race;

/// When the client's connection is found idle: a large answer to its request, which the client
/// does not read, begins to wait for it, sent from another thread as a worker would.
void answer_as_found_idle(IOHandler* handler) {
  const InetAddr& addr = handler->get_address();
  if (g_race.raced || addr.sin_port != g_race.peer.sin_port ||
      addr.sin_addr.s_addr != g_race.peer.sin_addr.s_addr)
    return;
  std::vector<EventPtr> events = g_race.server->events();
  auto request = std::find_if(events.begin(), events.end(),
                              [](const EventPtr& e) { return e->type == Event::MESSAGE; });
  if (request == events.end())
    return;
  g_race.raced = true;
  EventPtr event = *request;
  std::thread worker([event] {
    CommHeader header;
    header.initialize_from_request_header(event->header);
    size_t size = 8 * MiB;
    StaticBuffer data(new uint8_t[size], static_cast<uint32_t>(size), true);
    memset(data.base, 'a', size);
    CommBufPtr cbuf(new CommBuf(header, 0, data));
    Comm::instance()->send_response(CommAddress(event->addr), cbuf);
  });
  worker.join();
}

using StallWatchTest = PollModeTest;

TEST_P(StallWatchTest, AnswersThatBeginToWaitAsTheConnectionIsFoundIdleAreWatched) {
  // A request arrives in two parts, so that its connection is watched while it is incomplete;
  // at the reactor's next look nothing is under way, and just then, before the connection leaves
  // the watch, a large answer begins to wait for the client, which takes none of it. The answer
  // must still be watched: it stalls, and the connection ends.
  IOHandlerData::ms_stall_timeout_ms = 1000;
  g_race.server = std::make_shared<Recorder>();
  g_race.raced = false;
  InetAddr addr = listen_loopback(g_race.server);
  int sd = client(addr, 16 * KiB);
  ASSERT_GE(sd, 0);
  g_race.peer = local_address(sd);
  auto request = message("x");
  ASSERT_TRUE(write_all(sd, request.data(), 20));
  auto watched = [&] {
    bool is = false;
    with_connection(g_race.peer, [&](IOHandlerData& h) { is = h.is_watched(); });
    return is;
  };
  ASSERT_TRUE(wait_until(watched, LIMIT));
  ProgressWatch::ms_idle_hook = answer_as_found_idle;
  ASSERT_TRUE(write_all(sd, request.data() + 20, request.size() - 20));

  EventPtr disconnect = g_race.server->wait_for_type(Event::DISCONNECT, 60000);
  ProgressWatch::ms_idle_hook = nullptr;
  EXPECT_TRUE(g_race.raced);
  ASSERT_TRUE(disconnect) << "the waiting answer was never watched";
  EXPECT_EQ(disconnect->error, Error::REQUEST_TIMEOUT);
  close(sd);
  g_race.server.reset();
}

CINDRAL_ALL_POLL_MODES(StallWatchTest);

std::vector<RoomParam> all_params() {
  std::vector<RoomParam> params;
  for (const RoomCase& c : ATTACKS)
    for (PollMode mode : {PollMode::ET, PollMode::LT, PollMode::POLL})
      params.push_back({c, mode});
  return params;
}

INSTANTIATE_TEST_SUITE_P(Attacks, SharedRoomTest, ::testing::ValuesIn(all_params()),
                         [](const ::testing::TestParamInfo<RoomParam>& info) {
                           return std::string(info.param.attack.name) + "_" +
                                  mode_name(::testing::TestParamInfo<PollMode>(info.param.mode,
                                                                               info.index));
                         });

} // namespace
