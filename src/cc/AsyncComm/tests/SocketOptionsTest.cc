/*
 * Checks SocketOptions::set from both sides: on a real TCP socket the options are read back from
 * the kernel, and on descriptor -1, where every setsockopt fails, the captured log shows what was
 * reported. The callback given to each call picks the log level for an option that is refused.
 */
#include "AsyncComm/SocketOptions.h"

#include "Common/Logger.h"
#include "Common/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Cindral;

namespace {

int option_of(int sd, int level, int name) {
  // Stays 0 if getsockopt fails, so a failed query reads like an option that is off.
  int value = 0;
  socklen_t len = sizeof(value);
  getsockopt(sd, level, name, &value, &len);
  return value;
}

TEST(SocketOptionsTest, SetsWhatIsAskedFor) {
  int sd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sd, 0);
  SocketOptions::set(sd, SocketOptions::NO_DELAY | SocketOptions::BUFFERS,
                     [](SocketOptions::Option) { return Logger::Priority::ERROR; });
  EXPECT_EQ(option_of(sd, IPPROTO_TCP, TCP_NODELAY), 1);
  // Keep-alive was left out of the mask above, so it must still be off; the later call with
  // KEEP_ALIVE alone turns it on.
  EXPECT_EQ(option_of(sd, SOL_SOCKET, SO_KEEPALIVE), 0);
  // Linux reports twice the size asked for, its bookkeeping included.
  EXPECT_EQ(option_of(sd, SOL_SOCKET, SO_SNDBUF), 2 * SocketOptions::BUFFER_SIZE);
  EXPECT_EQ(option_of(sd, SOL_SOCKET, SO_RCVBUF), 2 * SocketOptions::BUFFER_SIZE);
  SocketOptions::set(sd, SocketOptions::KEEP_ALIVE,
                     [](SocketOptions::Option) { return Logger::Priority::ERROR; });
  EXPECT_EQ(option_of(sd, SOL_SOCKET, SO_KEEPALIVE), 1);
  close(sd);
}

TEST(SocketOptionsTest, EachRefusedOptionIsLoggedAtItsLevel) {
  LogCapture log(Logger::Priority::WARN);
  SocketOptions::set(-1,
                     SocketOptions::NO_DELAY | SocketOptions::KEEP_ALIVE | SocketOptions::BUFFERS,
                     [](SocketOptions::Option option) {
                       // With -1 as the level, a refused buffer option leaves no message.
                       return option == SocketOptions::BUFFERS ? -1 : Logger::Priority::WARN;
                     });
  EXPECT_TRUE(log.contains("setsockopt(TCP_NODELAY) failure: Bad file descriptor")) << log.text();
  EXPECT_TRUE(log.contains("setsockopt(SO_KEEPALIVE) failure: Bad file descriptor"));
  // Must come before the BUFFERS call below, which adds SO_SNDBUF to the same capture.
  EXPECT_FALSE(log.contains("SO_SNDBUF"));

  // A level the logger does not admit is not written either.
  SocketOptions::set(-1, SocketOptions::NO_DELAY,
                     [](SocketOptions::Option) { return Logger::Priority::INFO; });
  // The one match is the WARN message of the first call; the INFO call added none.
  EXPECT_EQ(log.count("TCP_NODELAY"), 1u);
  SocketOptions::set(-1, SocketOptions::BUFFERS,
                     [](SocketOptions::Option) { return Logger::Priority::ERROR; });
  EXPECT_TRUE(log.contains("setsockopt(SO_SNDBUF) failed - Bad file descriptor"));
  EXPECT_TRUE(log.contains("setsockopt(SO_RCVBUF) failed - Bad file descriptor"));
}

} // namespace
