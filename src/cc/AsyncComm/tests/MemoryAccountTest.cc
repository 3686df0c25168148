// What connections may hold, in every polling mode: a connection's answers and requests stay
// within its bound, incomplete messages within the pool that all share, a message larger than the
// pool beside it; a client that holds little is served meanwhile; and traffic that stalls ends
// its connection.

#include "ArrivalStamping.h"
#include "CommTestSupport.h"

#include "AsyncComm/IOHandlerData.h"
#include "AsyncComm/MemoryAccount.h"
#include "Common/Error.h"
#include "Common/tests/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>

using namespace Cindral;
using namespace Cindral::Test;

namespace {

constexpr size_t KiB = 1024, MiB = 1024 * KiB;
constexpr auto LIMIT = std::chrono::seconds(30);

/// Answers each request at once with as many bytes as its payload names ("262144"), and says so
/// before the request is handed on; a payload that is not a number asks for a 4-byte answer.
/// Keeps no event, and notes the group ids of the requests in the order they came.
class SizedAnswers : public DispatchHandler {
public:
  size_t expected_response_size(EventPtr& event) override { return size_of(*event); }

  void handle(EventPtr& event) override {
    if (event->type == Event::DISCONNECT) {
      disconnect_error = event->error;
      ++disconnects;
    }
    if (event->type != Event::MESSAGE)
      return;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_order.push_back(event->header.gid);
    }
    if (ReactorRunner::record_arrival_time && event->arrival_time == 0)
      ++unstamped;
    ++handed_on;
    size_t size = std::max<size_t>(size_of(*event), 4);
    CommHeader header;
    header.initialize_from_request_header(event->header);
    StaticBuffer data(new uint8_t[size], static_cast<uint32_t>(size), true);
    memset(data.base, static_cast<int>(event->header.gid), size);
    CommBufPtr cbuf(new CommBuf(header, 0, data));
    Comm::instance()->send_response(CommAddress(event->addr), cbuf);
  }

  std::vector<uint32_t> order() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_order;
  }

  std::atomic<int> handed_on{0};
  /// Requests handed on without their arrival time while arrival times are recorded.
  std::atomic<int> unstamped{0};
  std::atomic<int> disconnects{0};
  std::atomic<int> disconnect_error{0};

private:
  static size_t size_of(const Event& event) {
    std::string text(reinterpret_cast<const char*>(event.payload),
                     std::min<size_t>(event.payload_len, 20));
    return text.empty() || !isdigit(static_cast<unsigned char>(text[0])) ? 0 : std::stoul(text);
  }

  std::mutex m_mutex;
  std::vector<uint32_t> m_order;
};

std::vector<uint8_t> sized_request(uint32_t gid, size_t answer) {
  CommHeader header(1, 0);
  header.flags = CommHeader::FLAG_REQUEST;
  header.id = gid;
  header.gid = gid;
  return encode_message(header, std::to_string(answer));
}

/// Reads one response from a blocking socket: its group id and payload length.
bool read_response(int sd, uint32_t& gid, size_t& len) {
  CommHeader header;
  if (!read_message(sd, header))
    return false;
  gid = header.gid;
  len = header.total_len - header.header_len;
  return true;
}

/// A raw client that has sent the header of a request (group `gid`) of `len` payload bytes.
int announce(const InetAddr& addr, size_t len, uint32_t gid = 0) {
  int sd = raw_connect(addr);
  if (sd < 0)
    return sd;
  CommHeader header(1, 0);
  header.flags = CommHeader::FLAG_REQUEST;
  header.gid = gid;
  header.total_len = static_cast<uint32_t>(38 + len);
  std::vector<uint8_t> head(38);
  uint8_t* p = head.data();
  header.encode(&p);
  write_all(sd, head.data(), head.size());
  return sd;
}

/// Sends `len` bytes of payload.
bool send_payload(int sd, size_t len) {
  std::string chunk(64 * KiB, 'p');
  for (size_t sent = 0; sent < len;) {
    size_t n = std::min(chunk.size(), len - sent);
    if (!write_all(sd, reinterpret_cast<const uint8_t*>(chunk.data()), n))
      return false;
    sent += n;
  }
  return true;
}

/// What this process's connection from `sd` holds, in the pool's room and beside it.
size_t held_by(int sd) {
  size_t held = 0;
  with_connection(local_address(sd),
                  [&](IOHandlerData& h) { held = h.account().held() + h.account().lane_held(); });
  return held;
}

using MemoryAccountTest = PollModeTest;

TEST_P(MemoryAccountTest, AConnectionsAnswersStayWithinItsBound) {
  // A client pipelines 64 requests of 256 KiB answers and reads nothing: the server hands on what
  // fits in the connection's 1 MiB, stops reading, and hands on the rest as the client reads,
  // each request with the time it was read (the rest are read when room wakes the connection).
  set_limits(1 * MiB, 8 * KiB, 64 * MiB);
  ArrivalStamping stamping;
  auto server = std::make_shared<SizedAnswers>();
  InetAddr addr = listen_loopback(server);
  int sd = raw_connect(addr);
  ASSERT_GE(sd, 0);
  constexpr int requests = 64;
  std::vector<uint8_t> all;
  for (int i = 0; i < requests; ++i) {
    auto bytes = sized_request(i + 1, 256 * KiB);
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  ASSERT_TRUE(write_all(sd, all.data(), all.size()));
  ASSERT_TRUE(wait_until([&] { return stopped_reading(local_address(sd)); }, LIMIT));
  // Four answers fill the room; the socket takes a little of them.
  EXPECT_LE(server->handed_on.load(), 5);
  EXPECT_LE(held_by(sd), 1 * MiB + 256 * KiB + 4 * KiB);

  for (int i = 0; i < requests; ++i) {
    uint32_t gid;
    size_t len;
    ASSERT_TRUE(read_response(sd, gid, len)) << i;
    EXPECT_EQ(gid, static_cast<uint32_t>(i + 1));
    EXPECT_EQ(len, 256 * KiB);
  }
  EXPECT_EQ(server->handed_on.load(), requests);
  EXPECT_EQ(server->unstamped.load(), 0);
  close(sd);
  EXPECT_TRUE(wait_until([&] { return server->disconnects == 1; }, LIMIT));
}

TEST_P(MemoryAccountTest, ARequestWaitsUntilItsAnswerHasRoom) {
  // The first answer (4 MiB, more than the bound) goes alone; the second request, the last bytes
  // the client sends, waits until the client has taken the first answer.
  set_limits(1 * MiB, 8 * KiB, 64 * MiB);
  auto server = std::make_shared<SizedAnswers>();
  InetAddr addr = listen_loopback(server);
  int sd = raw_connect(addr);
  ASSERT_GE(sd, 0);
  auto first = sized_request(1, 4 * MiB);
  ASSERT_TRUE(write_all(sd, first.data(), first.size()));
  ASSERT_TRUE(wait_until([&] { return server->handed_on == 1; }, LIMIT));
  auto second = sized_request(2, 512 * KiB);
  ASSERT_TRUE(write_all(sd, second.data(), second.size()));
  ASSERT_TRUE(wait_until([&] { return stopped_reading(local_address(sd)); }, LIMIT));
  EXPECT_EQ(server->handed_on.load(), 1);

  uint32_t gid;
  size_t len;
  ASSERT_TRUE(read_response(sd, gid, len));
  EXPECT_EQ(gid, 1u);
  ASSERT_TRUE(read_response(sd, gid, len));
  EXPECT_EQ(gid, 2u);
  EXPECT_EQ(len, 512 * KiB);
  close(sd);
}

TEST_P(MemoryAccountTest, IncompleteMessagesShareThePool) {
  // An 8 MiB pool: the first 6 MiB message takes its room and the next one waits, holding no
  // more than its share. A 1 MiB newcomer that fits beside the first is served at once, and so
  // is a small request of another client. The waiter has its room once the first is done, and a
  // message larger than the pool is received beside it. (Nobody is shed here: the grace is long.)
  set_limits(16 * MiB, 8 * KiB, 8 * MiB, 3600 * 1000);
  auto server = std::make_shared<SizedAnswers>();
  InetAddr addr = listen_loopback(server);
  int first = announce(addr, 6 * MiB, 1);
  ASSERT_GE(first, 0);
  ASSERT_TRUE(wait_until([&] { return held_by(first) >= 6 * MiB; }, LIMIT));
  int second = announce(addr, 6 * MiB, 2);
  ASSERT_GE(second, 0);
  ASSERT_TRUE(wait_until([&] { return stopped_reading(local_address(second)); }, LIMIT));
  EXPECT_LE(held_by(second), 8 * KiB + 64);

  int newcomer = announce(addr, 1 * MiB, 4);
  ASSERT_GE(newcomer, 0);
  ASSERT_TRUE(send_payload(newcomer, 1 * MiB));
  ASSERT_TRUE(wait_until([&] { return server->handed_on == 1; }, LIMIT));
  int small = raw_connect(addr);
  ASSERT_GE(small, 0);
  auto request = sized_request(7, 100);
  ASSERT_TRUE(write_all(small, request.data(), request.size()));
  uint32_t gid;
  size_t len;
  ASSERT_TRUE(read_response(small, gid, len));
  EXPECT_EQ(gid, 7u);
  EXPECT_LE(ReactorFactory::memory_pool()->used(), 8 * MiB);

  ASSERT_TRUE(send_payload(first, 6 * MiB));
  ASSERT_TRUE(send_payload(second, 6 * MiB));
  ASSERT_TRUE(wait_until([&] { return server->handed_on == 4; }, LIMIT));
  std::vector<uint32_t> order = server->order();
  auto at = [&](uint32_t g) { return std::find(order.begin(), order.end(), g) - order.begin(); };
  EXPECT_LT(at(4), at(1));
  EXPECT_LT(at(1), at(2));

  int big = announce(addr, 12 * MiB, 8);
  ASSERT_GE(big, 0);
  ASSERT_TRUE(send_payload(big, 12 * MiB));
  EXPECT_TRUE(wait_until([&] { return server->handed_on == 5; }, LIMIT));

  for (int sd : {first, second, newcomer, small, big})
    close(sd);
  EXPECT_TRUE(wait_until([&] { return server->disconnects == 5; }, LIMIT));
  EXPECT_EQ(ReactorFactory::memory_pool()->used(), 0u);
  EXPECT_EQ(ReactorFactory::memory_pool()->lane_used(), 0u);
}

TEST_P(MemoryAccountTest, TrafficThatStallsEndsItsConnection) {
  // With a one-second time-out: half a header; a payload trickling a byte at a time; and a
  // client that takes none of its answers. A connection that is merely quiet between messages
  // stays, and so does one that waits for room while its peer sends.
  IOHandlerData::ms_stall_timeout_ms = 1000;
  set_limits(1 * MiB, 8 * KiB, 4 * MiB);
  auto server = std::make_shared<SizedAnswers>();
  InetAddr addr = listen_loopback(server);

  auto request = sized_request(1, 10);
  int half = raw_connect(addr);
  ASSERT_TRUE(write_all(half, request.data(), 20));
  int trickle = announce(addr, 1 * MiB);
  int greedy = raw_connect(addr);
  for (uint32_t i = 1; i <= 16; ++i) {
    auto bytes = sized_request(i, 1 * MiB);
    ASSERT_TRUE(write_all(greedy, bytes.data(), bytes.size()));
  }
  int quiet = raw_connect(addr);
  ASSERT_TRUE(write_all(quiet, request.data(), request.size()));
  // A message larger than a connection's bound holds the lane beside the pool; another waits
  // for it, its payload on its way.
  int holder = announce(addr, 1536 * KiB);
  ASSERT_TRUE(wait_until([&] { return held_by(holder) >= 1536 * KiB; }, LIMIT));
  int waiter = announce(addr, 1536 * KiB);
  ASSERT_TRUE(wait_until([&] { return stopped_reading(local_address(waiter)); }, LIMIT));
  std::thread waiter_payload([&] { send_payload(waiter, 1536 * KiB); });
  // One that waits behind them and sends nothing holds the lane, once it has it, no longer than
  // the time-out.
  int silent = announce(addr, 1536 * KiB);
  ASSERT_TRUE(wait_until([&] { return stopped_reading(local_address(silent)); }, LIMIT));

  auto gone = [](int sd) { return !with_connection(local_address(sd), [](IOHandlerData&) {}); };
  uint8_t byte = 'p';
  EXPECT_TRUE(wait_until(
      [&] {
        (void)send(trickle, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)send(holder, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return gone(half) && gone(trickle) && gone(holder) && gone(greedy) && gone(silent);
      },
      LIMIT));
  EXPECT_EQ(server->disconnect_error.load(), Error::REQUEST_TIMEOUT);

  // The waiter had the lane once the holder was gone, and was not judged while it waited; the
  // quiet connection, idle for longer than the time-out, is served.
  waiter_payload.join();
  ASSERT_TRUE(write_all(quiet, request.data(), request.size()));
  EXPECT_TRUE(wait_until([&] { return server->handed_on >= 1 + 1 + 1 + 1; }, LIMIT))
      << server->handed_on.load();
  EXPECT_FALSE(gone(quiet));
  EXPECT_FALSE(gone(waiter));
  for (int sd : {half, trickle, greedy, quiet, holder, waiter, silent})
    close(sd);
}

CINDRAL_ALL_POLL_MODES(MemoryAccountTest);

} // namespace
