#include "CommTestSupport.h"

#include "AsyncComm/IOHandlerData.h"
#include "AsyncComm/ReceiveBudget.h"
#include "Common/Error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>

using namespace Cindral;
using namespace Cindral::Test;

namespace {

constexpr size_t KiB = 1024, MiB = 1024 * KiB;

/// Answers each request with as many bytes as its payload names ("262144"), and says so before
/// the request is handed on. Keeps no event, so that every promise is given back.
class SizedAnswers : public DispatchHandler {
public:
  size_t expected_response_size(const Event& event) override { return size_of(event); }

  void handle(EventPtr& event) override {
    if (event->type == Event::DISCONNECT) {
      disconnect_error = event->error;
      disconnected = true;
    }
    if (event->type != Event::MESSAGE)
      return;
    ++handed_on;
    size_t size = size_of(*event);
    CommHeader header;
    header.initialize_from_request_header(event->header);
    StaticBuffer data(new uint8_t[size ? size : 1], static_cast<uint32_t>(size), true);
    memset(data.base, static_cast<int>(event->header.gid), size);
    CommBufPtr cbuf(new CommBuf(header, 0, data));
    Comm::instance()->send_response(CommAddress(event->addr), cbuf);
  }

  std::atomic<int> handed_on{0};
  std::atomic<bool> disconnected{false};
  std::atomic<int> disconnect_error{0};

private:
  static size_t size_of(const Event& event) {
    // A payload that is not a number (a large test message) asks for nothing.
    std::string text(reinterpret_cast<const char*>(event.payload),
                     std::min<size_t>(event.payload_len, 20));
    return text.empty() || !isdigit(static_cast<unsigned char>(text[0])) ? 0 : std::stoul(text);
  }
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
  uint8_t header_bytes[38];
  if (recv(sd, header_bytes, sizeof(header_bytes), MSG_WAITALL) != sizeof(header_bytes))
    return false;
  CommHeader header;
  const uint8_t* p = header_bytes;
  size_t remaining = sizeof(header_bytes);
  header.decode(&p, &remaining);
  gid = header.gid;
  len = header.total_len - header.header_len;
  std::vector<uint8_t> payload(len);
  return len == 0 || recv(sd, payload.data(), len, MSG_WAITALL) == static_cast<ssize_t>(len);
}

template <typename Pred>
bool eventually(Pred pred, int millis = 10000) {
  for (int waited = 0; waited < millis; waited += 10) {
    if (pred())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

class FlowControlTest : public PollModeTest {
protected:
  void SetUp() override {
    IOHandlerData::ms_max_in_flight = 1 * MiB;
    PollModeTest::SetUp();
  }
  void TearDown() override {
    PollModeTest::TearDown();
    IOHandlerData::ms_max_in_flight = 64 * MiB;
    IOHandlerData::ms_stall_timeout_ms = 600000;
    ReceiveBudget::ms_limit = 256 * MiB;
  }
};

TEST_P(FlowControlTest, AnswersInFlightStayUnderTheBound) {
  // A client pipelines 64 requests of 256 KiB answers and reads nothing: the server hands on only
  // what fits in 1 MiB (plus what the sockets hold), and the rest once the client reads.
  auto server = std::make_shared<SizedAnswers>();
  InetAddr addr = listen_loopback(server);
  int sd = raw_client(addr);
  ASSERT_GE(sd, 0);
  constexpr int requests = 64;
  for (int i = 0; i < requests; ++i) {
    auto bytes = sized_request(i + 1, 256 * KiB);
    ASSERT_TRUE(write_all(sd, bytes.data(), bytes.size()));
  }
  ASSERT_TRUE(eventually([&] { return server->handed_on >= 4; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(server->handed_on.load(), 16);

  for (int i = 0; i < requests; ++i) {
    uint32_t gid;
    size_t len;
    ASSERT_TRUE(read_response(sd, gid, len)) << i;
    EXPECT_EQ(gid, static_cast<uint32_t>(i + 1));
    EXPECT_EQ(len, 256 * KiB);
  }
  EXPECT_EQ(server->handed_on.load(), requests);
  close(sd);
}

TEST_P(FlowControlTest, ARequestThatDoesNotFitIsHandedOnOnceRoomComesBack) {
  // The first answer (4 MiB) fills the room; the second request, the last bytes the client sends,
  // waits unread until the client takes the first answer, and is then answered.
  auto server = std::make_shared<SizedAnswers>();
  InetAddr addr = listen_loopback(server);
  int sd = raw_client(addr);
  ASSERT_GE(sd, 0);
  auto first = sized_request(1, 4 * MiB);
  ASSERT_TRUE(write_all(sd, first.data(), first.size()));
  ASSERT_TRUE(eventually([&] { return server->handed_on == 1; }));
  auto second = sized_request(2, 512 * KiB);
  ASSERT_TRUE(write_all(sd, second.data(), second.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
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

TEST_P(FlowControlTest, AnIncomingMessageThatStallsEndsItsConnection) {
  IOHandlerData::ms_stall_timeout_ms = 1000;
  auto stalled = std::make_shared<SizedAnswers>();
  InetAddr stalled_addr = listen_loopback(stalled);
  auto idle = std::make_shared<SizedAnswers>();
  InetAddr idle_addr = listen_loopback(idle);

  // Half a message, then nothing; and a connection that is merely quiet between messages.
  int half = raw_client(stalled_addr);
  ASSERT_GE(half, 0);
  auto bytes = sized_request(1, 10);
  ASSERT_TRUE(write_all(half, bytes.data(), 20));
  int quiet = raw_client(idle_addr);
  ASSERT_GE(quiet, 0);
  ASSERT_TRUE(write_all(quiet, bytes.data(), bytes.size()));

  ASSERT_TRUE(eventually([&] { return stalled->disconnected.load(); }));
  EXPECT_EQ(stalled->disconnect_error.load(), Error::REQUEST_TIMEOUT);
  char c;
  EXPECT_LE(recv(half, &c, 1, 0), 0);

  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(idle->disconnected.load());
  ASSERT_TRUE(write_all(quiet, bytes.data(), bytes.size()));
  ASSERT_TRUE(eventually([&] { return idle->handed_on == 2; }));
  close(half);
  close(quiet);
}

/// A raw client that has sent the header of a request of `len` payload bytes, non-blocking.
int announce(const InetAddr& addr, size_t len) {
  int sd = raw_client(addr);
  if (sd < 0)
    return sd;
  CommHeader header(1, 0);
  header.flags = CommHeader::FLAG_REQUEST;
  header.total_len = static_cast<uint32_t>(38 + len);
  std::vector<uint8_t> head(38);
  uint8_t* p = head.data();
  header.encode(&p);
  write_all(sd, head.data(), head.size());
  fcntl(sd, F_SETFL, O_NONBLOCK);
  return sd;
}

/// Pushes up to `len` bytes into each socket for as long as the server takes them (2 s).
void push(const std::vector<int>& sds, size_t len) {
  std::string chunk(64 * KiB, 'p');
  std::vector<size_t> sent(sds.size(), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    for (size_t i = 0; i < sds.size(); ++i) {
      if (sent[i] >= len)
        continue;
      ssize_t n = send(sds[i], chunk.data(), std::min(chunk.size(), len - sent[i]), MSG_NOSIGNAL);
      if (n > 0)
        sent[i] += n;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST_P(FlowControlTest, IncompleteMessagesStayWithinTheReceiveBudget) {
  // Three clients announce 6 MiB each and send 5 MiB: together they hold no more than the 8 MiB
  // budget (and what has arrived at once), while small requests of another client are served.
  ReceiveBudget::ms_limit = 8 * MiB;
  auto server = std::make_shared<SizedAnswers>();
  InetAddr addr = listen_loopback(server);
  std::vector<int> senders;
  for (int i = 0; i < 3; ++i) {
    senders.push_back(announce(addr, 6 * MiB));
    ASSERT_GE(senders.back(), 0);
  }
  push(senders, 5 * MiB);
  EXPECT_LE(ReceiveBudget::used(), 8 * MiB + 3 * 64 * KiB);
  EXPECT_GE(ReceiveBudget::used(), 6 * MiB);

  int small = raw_client(addr);
  ASSERT_GE(small, 0);
  auto request = sized_request(7, 100);
  ASSERT_TRUE(write_all(small, request.data(), request.size()));
  uint32_t gid;
  size_t len;
  ASSERT_TRUE(read_response(small, gid, len));
  EXPECT_EQ(gid, 7u);

  // Once they leave, every one of them gives its room back, the waiting ones too.
  for (int sd : senders)
    close(sd);
  EXPECT_TRUE(eventually([] { return ReceiveBudget::used() == 0; })) << ReceiveBudget::used();

  // A message larger than the whole budget still arrives when it is alone.
  int big = announce(addr, 12 * MiB);
  ASSERT_GE(big, 0);
  push({big}, 12 * MiB);
  EXPECT_TRUE(eventually([&] { return server->handed_on == 2; }));
  close(big);
  close(small);
}

CINDRAL_ALL_POLL_MODES(FlowControlTest);

} // namespace
