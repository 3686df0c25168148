// What every kind of I/O handler shares: how a report of an invalid descriptor ends the process,
// and how a listener takes a report without input in each polling mode.

#include "CommTestSupport.h"

#include "AsyncComm/IOHandlerAccept.h"
#include "Common/Logger.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/epoll.h>

using namespace Cindral;
using namespace Cindral::Test;

namespace {

TEST(IOHandlerDeathTest, AnInvalidDescriptorIsABrokenExpectation) {
  IOHandler::expect_valid_descriptor(POLLIN | POLLOUT | POLLERR | POLLHUP);
  EXPECT_DEATH(
      {
        Logger::get()->out = stderr;
        IOHandler::expect_valid_descriptor(POLLIN | POLLNVAL);
      },
      "failed expectation: \\(event->revents & 0x020\\) == 0");
}

using IOHandlerTest = PollModeTest;

TEST_P(IOHandlerTest, AListenerRetiresOnAReportWithoutInputOnlyUnderPoll) {
  auto server = std::make_shared<Recorder>();
  InetAddr addr = listen_loopback(server);
  IOHandlerAccept* listener = nullptr;
  ASSERT_EQ(ReactorRunner::handler_map->checkout_handler(CommAddress(addr), &listener), Error::OK);
  bool finished;
  if (GetParam() == PollMode::POLL) {
    struct pollfd report = {listener->get_sd(), POLLIN, POLLHUP};
    finished = listener->handle_event(&report, 0);
  } else {
    struct epoll_event report {};
    report.events = EPOLLHUP;
    finished = listener->handle_event(&report, 0);
  }
  ReactorRunner::handler_map->decrement_reference_count(listener);
  EXPECT_EQ(finished, GetParam() == PollMode::POLL);

  // Under epoll it goes on accepting.
  if (!finished) {
    int sd = raw_connect(addr);
    ASSERT_GE(sd, 0);
    CommHeader header(1, 0);
    header.flags = CommHeader::FLAG_REQUEST;
    auto request = encode_message(header, "after");
    ASSERT_TRUE(write_all(sd, request.data(), request.size()));
    EXPECT_TRUE(server->wait_for_type(Event::MESSAGE));
    close(sd);
  }
}

CINDRAL_ALL_POLL_MODES(IOHandlerTest);

} // namespace
