/*
 * Sends requests to a server that answers through ResponseCallback and checks the header and
 * payload bytes that come back. The request's command selects the answer: 0 asks for a plain
 * success, any other value for an error whose message has that length.
 */
#include "CommTestSupport.h"

#include "AsyncComm/ResponseCallback.h"
#include "Common/Error.h"

#include <gtest/gtest.h>

#include <iterator>

using namespace Cindral;
using namespace Cindral::Test;

namespace {

/// Answers each request through a ResponseCallback: command 0 with
/// response_ok, any other command with an error whose message is that many 'm's.
class Answerer : public Recorder {
public:
  // The answer goes out before the event is recorded, so a test that has waited for the recorded
  // count can read `result`.
  void handle(EventPtr& event) override {
    if (event->type == Event::MESSAGE) {
      ResponseCallback cb(Comm::instance(), event);
      if (event->header.command == 0)
        result = cb.response_ok();
      else
        result = cb.error(5, std::string(event->header.command, 'm'));
    }
    Recorder::handle(event);
  }
  // Atomic, since it is set on the thread that handles the event and read by the test. It keeps
  // only the latest send result.
  std::atomic<int> result{-1};
};

class ResponseCallbackTest : public PollModeTest {};

TEST_P(ResponseCallbackTest, ResponsesFollowThePayloadConvention) {
  auto server = std::make_shared<Answerer>();
  InetAddr addr = listen_loopback(server);
  auto client = std::make_shared<Recorder>();
  ASSERT_TRUE(connect_loopback(addr, client));

  // A success is the 38-byte header plus a 4-byte code, 42 in all. An error adds a 2-byte length,
  // the text and a closing zero byte, so one character makes 46. Text beyond 32767 characters is
  // cut, as the 40000 row shows.
  struct Case {
    uint64_t command;
    uint32_t total_len;
    size_t message_len;
  } cases[] = {{0, 42, 0}, {1, 46, 1}, {32767, 45 + 32767, 32767}, {40000, 45 + 32767, 32767}};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto response = std::make_shared<Recorder>();
    CommHeader header(c.command);
    header.gid = 77;
    header.flags = CommHeader::FLAG_URGENT;
    CommBufPtr cbuf(new CommBuf(header, 0));
    ASSERT_EQ(comm->send_request(CommAddress(addr), 10000, cbuf, response.get()), Error::OK);
    ASSERT_TRUE(response->wait_for(1));
    EventPtr event = response->events()[0];
    ASSERT_EQ(event->type, Event::MESSAGE);
    EXPECT_EQ(event->header.total_len, c.total_len);
    EXPECT_EQ(event->header.id, cbuf->header.id);
    EXPECT_EQ(event->header.gid, 77u);
    EXPECT_EQ(event->header.command, c.command);
    // The urgent flag is carried over from the request, and the exact comparison shows that no
    // request flag comes back with it.
    EXPECT_EQ(event->header.flags, CommHeader::FLAG_URGENT);
    EXPECT_EQ(event->header.timeout_ms, 0u);
    const uint8_t* p = event->payload;
    int32_t code;
    memcpy(&code, p, 4);
    if (c.command == 0) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(event->payload_len, 4u);
    } else {
      EXPECT_EQ(code, 5);
      uint16_t len;
      memcpy(&len, p + 4, 2);
      EXPECT_EQ(len, c.message_len);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 6), len), std::string(len, 'm'));
      EXPECT_EQ(p[6 + len], 0);
    }
  }
  // The server records each request after answering it.
  ASSERT_TRUE(server->wait_for(std::size(cases)));
  EXPECT_EQ(server->result, Error::OK);
}

CINDRAL_ALL_POLL_MODES(ResponseCallbackTest);

} // namespace
