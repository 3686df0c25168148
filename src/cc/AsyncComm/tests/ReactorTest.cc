/*
 * Drives a single reactor by hand, without a thread running its loop, and checks how long it would
 * wait, when it interrupts that wait, and which descriptors it would poll. Requests, timers and
 * scheduled removals all feed `handle_timeouts`, which writes the next wait into a PollTimeout.
 * The interrupt counter shows whether a change had to wake a waiting loop. Every test runs for
 * each of the three poll settings, though the poll table test skips two.
 */
#include "AsyncComm/Reactor.h"
#include "AsyncComm/ReactorFactory.h"
#include "Common/Error.h"
#include "Common/Time.h"

#include <gtest/gtest.h>

#include <ostream>

#include <sys/socket.h>
#include <unistd.h>

using namespace Cindral;

namespace {

/// A reactor built outside the factory and driven by the test itself.
std::unique_ptr<Reactor> make_reactor() {
  // The lock is held until the reactor is fully constructed.
  std::lock_guard<std::mutex> lock(ReactorFactory::ms_mutex);
  return std::make_unique<Reactor>();
}

// Gives an absolute time, now plus `millis`, as requests and timers expect.
boost::xtime in_millis(uint32_t millis) {
  boost::xtime t;
  boost::xtime_get(&t, boost::TIME_UTC_);
  xtime_add_millis(t, millis);
  return t;
}

// Makes distinct, non-null pointers for n above 0, to be compared but not dereferenced.
IOHandler* fake_handler(uintptr_t n) {
  return reinterpret_cast<IOHandler*>(n * 64);
}

struct ModeCase {
  const char* name;
  bool use_poll;
  bool epollet;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << c.name;
}

class ReactorTest : public ::testing::TestWithParam<ModeCase> {
protected:
  // The static settings have to be in place before the reactor is built. `TearDown` destroys the
  // reactor first and then puts the settings back for other tests.
  void SetUp() override {
    ReactorFactory::use_poll = GetParam().use_poll;
    ReactorFactory::ms_epollet = GetParam().epollet;
    reactor = make_reactor();
  }
  void TearDown() override {
    reactor.reset();
    ReactorFactory::use_poll = false;
    ReactorFactory::ms_epollet = true;
  }
  std::unique_ptr<Reactor> reactor;
};

TEST_P(ReactorTest, OnlyAnEarlierRequestShortensTheWait) {
  PollTimeout timeout;
  reactor->handle_timeouts(timeout);
  // With nothing pending the wait is -1, which poll and epoll take as no time limit.
  EXPECT_EQ(timeout.get_millis(), -1);
  EXPECT_EQ(reactor->next_wakeup().sec, 0);

  uint64_t wakes = reactor->interrupt_count();
  boost::xtime first = in_millis(10000);
  reactor->add_request(2, fake_handler(1), nullptr, first);
  EXPECT_EQ(reactor->interrupt_count(), wakes + 1);

  reactor->handle_timeouts(timeout);
  // The range leaves a second for the time that passes between computing the expiry and asking for
  // the wait.
  EXPECT_GT(timeout.get_millis(), 9000);
  EXPECT_LE(timeout.get_millis(), 10000);
  EXPECT_EQ(reactor->next_wakeup().sec, first.sec);

  wakes = reactor->interrupt_count();
  boost::xtime later = in_millis(20000);
  reactor->add_request(3, fake_handler(1), nullptr, later);
  // The reactor already wakes after about 10 seconds, so a request due in 20 needs no interrupt;
  // the next one, due in 5, does.
  EXPECT_EQ(reactor->interrupt_count(), wakes);
  boost::xtime earlier = in_millis(5000);
  reactor->add_request(4, fake_handler(1), nullptr, earlier);
  EXPECT_EQ(reactor->interrupt_count(), wakes + 1);

  DispatchHandler* dh;
  for (uint32_t id : {2, 3, 4})
    EXPECT_TRUE(reactor->remove_request(id, fake_handler(1), dh));
  EXPECT_FALSE(reactor->remove_request(2, fake_handler(1), dh));
}

TEST_P(ReactorTest, TimersDecideTheWaitAndRemovalWakesAtOnce) {
  PollTimeout timeout;
  uint64_t wakes = reactor->interrupt_count();
  reactor->add_timer(ExpireTimer{in_millis(3000), nullptr});
  EXPECT_EQ(reactor->interrupt_count(), wakes + 1);
  reactor->handle_timeouts(timeout);
  EXPECT_GT(timeout.get_millis(), 2000);

  // A handler scheduled for removal makes the next wait end at once; the set
  // is handed over once.
  reactor->schedule_removal(fake_handler(7));
  reactor->handle_timeouts(timeout);
  EXPECT_EQ(timeout.get_millis(), 0);
  std::set<IOHandler*> removed;
  reactor->get_removed_handlers(removed);
  EXPECT_EQ(removed, std::set<IOHandler*>{fake_handler(7)});
  // The set still holds the handler from the first call, so an empty result shows that the output
  // is replaced, not added to.
  reactor->get_removed_handlers(removed);
  EXPECT_TRUE(removed.empty());
  reactor->handle_timeouts(timeout);
  // This is sooner than the 3000 ms timer, so it now decides the wait.
  EXPECT_GT(timeout.get_millis(), 100); // the 200 ms removal timer
  EXPECT_LE(timeout.get_millis(), 200);
}

TEST_P(ReactorTest, PollTableShrinksOnlyFromTheTop) {
  if (!GetParam().use_poll)
    GTEST_SKIP() << "the poll table exists in poll mode only";
  int sds[3];
  for (int& sd : sds)
    sd = socket(AF_INET, SOCK_DGRAM, 0);
  for (int sd : sds)
    ASSERT_EQ(reactor->add_poll_interest(sd, POLLIN, fake_handler(sd)), Error::OK);
  // The table is indexed by descriptor, so its size is the highest one plus 1. With descriptors
  // 10, 11 and 12 it is 13, stays 13 when 11 leaves a gap, and falls to 11 when 12 goes, because
  // the gap below is trimmed as well.
  EXPECT_EQ(reactor->poll_table_size(), static_cast<size_t>(sds[2] + 1));

  std::vector<struct pollfd> fds;
  std::vector<IOHandler*> handlers;
  reactor->fetch_poll_array(fds, handlers);
  ASSERT_EQ(fds.size(), 4u); // the interrupt socket and the three
  EXPECT_EQ(handlers[0], nullptr);
  EXPECT_EQ(handlers[3], fake_handler(sds[2]));

  ASSERT_EQ(reactor->remove_poll_interest(sds[1]), Error::OK);
  EXPECT_EQ(reactor->poll_table_size(), static_cast<size_t>(sds[2] + 1));
  ASSERT_EQ(reactor->remove_poll_interest(sds[2]), Error::OK);
  EXPECT_EQ(reactor->poll_table_size(), static_cast<size_t>(sds[0] + 1));

  // The descriptor keeps its table entry but is left out of the array, where only the interrupt
  // socket remains.
  ASSERT_EQ(reactor->modify_poll_interest(sds[0], 0), Error::OK);
  reactor->fetch_poll_array(fds, handlers);
  EXPECT_EQ(fds.size(), 1u); // no interest: not polled
  for (int sd : sds)
    close(sd);
}

INSTANTIATE_TEST_SUITE_P(Modes, ReactorTest,
                         ::testing::Values(ModeCase{"EdgeTriggered", false, true},
                                           ModeCase{"LevelTriggered", false, false},
                                           ModeCase{"Poll", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
