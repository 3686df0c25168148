#include "CommTestSupport.h"

#include "AsyncComm/IOHandlerAccept.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace Cindral;
using namespace Cindral::Test;

namespace {

class AcceptBackoffTest : public PollModeTest {};

TEST_P(AcceptBackoffTest, OutOfDescriptorsTheListenerBacksOffAndLaterAcceptsTheBacklog) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime itself needs descriptors to check memory";
#endif
  auto server = std::make_shared<Recorder>();
  InetAddr addr = listen_loopback(server);

  // The client sockets exist before the limit drops, so only accept() runs out.
  constexpr int clients = 5;
  int sds[clients];
  int highest = 0;
  for (int& sd : sds) {
    sd = socket(AF_INET, SOCK_STREAM, 0);
    highest = std::max(highest, sd);
  }
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = highest + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

  CommHeader header(1);
  header.flags = CommHeader::FLAG_REQUEST;
  auto message = encode_message(header, "hi");
  for (int sd : sds) {
    ASSERT_EQ(connect(sd, reinterpret_cast<const sockaddr*>(&addr), sizeof(sockaddr_in)), 0);
    ASSERT_TRUE(write_all(sd, message.data(), message.size()));
  }
  // Give the listener time to meet the limit before it is lifted (were it
  // lifted first, the test would only be weaker, never wrong).
  usleep(3 * IOHandlerAccept::BACKOFF_MILLIS * 1000 / 2);
  EXPECT_EQ(server->count(), 0u);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  // No new connection arrives: the back-off's own timer resumes accepting.
  ASSERT_TRUE(server->wait_for(clients));
  for (auto& e : server->events())
    EXPECT_EQ(e->type, Event::MESSAGE);
  for (int sd : sds)
    close(sd);
}

CINDRAL_ALL_POLL_MODES(AcceptBackoffTest);

} // namespace
