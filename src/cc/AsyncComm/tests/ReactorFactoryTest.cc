/*
 * Covers how the factory picks a poll mode from the kernel version, reads that version from a
 * release string, and creates and hands out reactors. The factory's state is static and shared by
 * the tests, so the one that creates reactors resets the counter first and destroys them at the
 * end.
 */
#include "AsyncComm/ReactorFactory.h"
#include "AsyncComm/ReactorRunner.h"
#include "Common/Error.h"
#include "Common/Exception.h"

#include <gtest/gtest.h>

using namespace Cindral;

namespace {

using Mode = ReactorFactory::PollMode;

TEST(ReactorFactoryTest, PollModeFollowsTheWholeKernelVersion) {
  // The three numbers count as one version, with 2.6.17 as the boundary for edge triggering: 3.0.0
  // is past it although its minor and patch numbers are smaller. The poll option overrides any
  // version.
  struct Case {
    int major, minor, patch;
    bool use_poll_option;
    Mode expected;
  } cases[] = {
      {2, 4, 37, false, Mode::POLL},
      {2, 5, 0, false, Mode::LEVEL_TRIGGERED},
      {2, 6, 16, false, Mode::LEVEL_TRIGGERED},
      {2, 6, 17, false, Mode::EDGE_TRIGGERED},
      {2, 7, 0, false, Mode::EDGE_TRIGGERED},
      {3, 0, 0, false, Mode::EDGE_TRIGGERED},
      {4, 19, 0, false, Mode::EDGE_TRIGGERED},
      {5, 4, 2, false, Mode::EDGE_TRIGGERED},
      {6, 1, 0, false, Mode::EDGE_TRIGGERED},
      {6, 1, 0, true, Mode::POLL},
      {2, 6, 16, true, Mode::POLL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << "." << c.minor << "." << c.patch);
    EXPECT_EQ(ReactorFactory::choose_poll_mode(c.major, c.minor, c.patch, c.use_poll_option),
              c.expected);
  }
}

TEST(ReactorFactoryTest, KernelReleaseStrings) {
  // Text behind the numbers is ignored, so "6.1.0-18-amd64" has patch 0, not 18. Numbers that are
  // absent become 0.
  struct Case {
    const char* release;
    int major, minor, patch;
  } cases[] = {{"6.1.0-18-amd64", 6, 1, 0},
               {"2.6.32", 2, 6, 32},
               {"5.15", 5, 15, 0},
               {"4.19.0+", 4, 19, 0},
               {"", 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    int major, minor, patch;
    ReactorFactory::parse_kernel_version(c.release, major, minor, patch);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(patch, c.patch);
  }
}

TEST(ReactorFactoryTest, ReactorsAreHandedOutRoundRobinFromTheSecond) {
  ReactorFactory::ms_next_reactor = 0;
  ReactorFactory::initialize(4);
  // The four requested reactors plus one for timers, which is the last.
  ASSERT_EQ(ReactorFactory::ms_reactors.size(), 5u);
  ReactorFactory::initialize(2); // a second call changes nothing
  EXPECT_EQ(ReactorFactory::ms_reactors.size(), 5u);

  ReactorPtr timer;
  ReactorFactory::get_timer_reactor(timer);
  EXPECT_EQ(timer, ReactorFactory::ms_reactors.back());
  // With the counter at 0 the first call gives index 1. After 3 the sequence wraps to 0, so the
  // timer reactor at index 4 is not handed out here.
  const int expected[] = {1, 2, 3, 0, 1, 2};
  for (int index : expected) {
    ReactorPtr reactor;
    ReactorFactory::get_reactor(reactor);
    EXPECT_EQ(reactor, ReactorFactory::ms_reactors[index]);
  }
  ReactorFactory::destroy();
  EXPECT_TRUE(ReactorFactory::ms_reactors.empty());
  EXPECT_FALSE(ReactorRunner::handler_map);
}

TEST(ReactorFactoryTest, ReactorCountOutOfRangeIsRefused) {
  for (uint16_t count : {0, 257, 65535}) {
    SCOPED_TRACE(count);
    try {
      ReactorFactory::initialize(count);
      ADD_FAILURE() << "accepted";
    } catch (Exception& e) {
      EXPECT_EQ(e.code(), Error::CONFIG_BAD_VALUE);
    }
    // A refused count leaves no reactors behind.
    EXPECT_TRUE(ReactorFactory::ms_reactors.empty());
  }
}

} // namespace
