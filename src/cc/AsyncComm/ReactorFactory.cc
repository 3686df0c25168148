/*
 * Starts the reactor threads of the process, picks how they wait for socket events and shares the
 * reactors out. Start-up validates the count and options, builds the state the threads read
 * (handler map, memory pool, wait mode), and only then creates a thread for each reactor. Lookups
 * index the same static vector without a lock, so they belong after start-up has finished and
 * before destruction begins.
 */
#include "AsyncComm/ReactorFactory.h"

#include "AsyncComm/HandlerMap.h"
#include "AsyncComm/ReactorRunner.h"
#include "Common/Config.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/Logger.h"

#include <csignal>
#include <cstdlib>

#include <sys/utsname.h>

namespace Cindral {

std::vector<ReactorPtr> ReactorFactory::ms_reactors;
boost::thread_group ReactorFactory::ms_threads;
std::mt19937 ReactorFactory::rng(1);
bool ReactorFactory::use_poll = false;
bool ReactorFactory::ms_epollet = true;
bool ReactorFactory::proxy_master = false;
bool ReactorFactory::verbose = false;
std::mutex ReactorFactory::ms_mutex;
std::atomic<int32_t> ReactorFactory::ms_next_reactor{0};
int32_t ReactorFactory::ms_dispatch_delay = 0;
MemoryPoolPtr ReactorFactory::ms_memory_pool;

ReactorFactory::PollMode ReactorFactory::choose_poll_mode(int major, int minor, int patch,
                                                          bool use_poll_option) {
  // The first part that differs decides: 3.0.0 is not below 2.6.17, because 3 against 2 settles it
  // before the zeros are compared.
  auto below = [&](int a, int b, int c) {
    if (major != a)
      return major < a;
    if (minor != b)
      return minor < b;
    return patch < c;
  };
  if (use_poll_option || below(2, 5, 0))
    return PollMode::POLL;
  if (below(2, 6, 17))
    return PollMode::LEVEL_TRIGGERED;
  return PollMode::EDGE_TRIGGERED;
}

void ReactorFactory::parse_kernel_version(const char* release, int& major, int& minor, int& patch) {
  int* parts[3] = {&major, &minor, &patch};
  major = minor = patch = 0;
  const char* p = release;
  // A pass needs digits at p, and a dot after them to go on: "5.15.0-91" gives 5, 15, 0, while
  // "6.1-rc3" stops at the dash and leaves patch 0.
  for (int i = 0; i < 3; ++i) {
    char* end;
    long v = strtol(p, &end, 10);
    if (end == p)
      break;
    *parts[i] = static_cast<int>(v);
    if (*end != '.')
      break;
    p = end + 1;
  }
}

void ReactorFactory::initialize(uint16_t reactor_count) {
  std::lock_guard<std::mutex> lock(ms_mutex);
  if (!ms_reactors.empty())
    return;

  if (reactor_count < 1 || reactor_count > MAX_REACTORS)
    CINDRAL_THROWF(Error::CONFIG_BAD_VALUE, "reactor count %d out of range [1..%d]",
                   (int)reactor_count, MAX_REACTORS);

  // Options are read here, on the calling thread, so that a wrongly typed value
  // stops start-up instead of a reactor thread.
  bool use_poll_option = false;
  ms_dispatch_delay = 0;
  if (Config::properties) {
    if (Config::has("Comm.UsePoll"))
      use_poll_option = Config::get<bool>("Comm.UsePoll");
    if (Config::has("Comm.DispatchDelay"))
      ms_dispatch_delay = Config::get<int32_t>("Comm.DispatchDelay");
  }

  ReactorRunner::handler_map = std::make_shared<HandlerMap>();
  ms_memory_pool = std::make_shared<MemoryPool>(MemoryLimits::of_this_host());
  ReactorRunner::shutdown = false;
  signal(SIGPIPE, SIG_IGN);

  // When uname fails the version stays 0.0.0, which is below 2.5.0 and so selects poll().
  int major = 0, minor = 0, patch = 0;
  struct utsname uts;
  if (uname(&uts) == 0)
    parse_kernel_version(uts.release, major, minor, patch);
  switch (choose_poll_mode(major, minor, patch, use_poll_option)) {
  case PollMode::POLL:
    use_poll = true;
    break;
  case PollMode::LEVEL_TRIGGERED:
    ms_epollet = false;
    break;
  case PollMode::EDGE_TRIGGERED:
    break;
  }

  // The bound is inclusive: a count of 3 makes four reactors, the fourth for timers. A runner may
  // start at once, so everything it reads is set before this loop.
  for (uint16_t i = 0; i <= reactor_count; ++i) {
    ReactorPtr reactor = std::make_shared<Reactor>();
    ms_reactors.push_back(reactor);
    ReactorRunner runner;
    runner.set_reactor(reactor);
    ms_threads.create_thread(runner);
  }
}

void ReactorFactory::destroy() {
  // The flag goes up before the interrupts, so that a loop they wake sees it and returns. Joining
  // comes before the map and pool are dropped, since running loops use both.
  ReactorRunner::shutdown = true;
  for (auto& reactor : ms_reactors)
    reactor->poll_loop_interrupt();
  ms_threads.join_all();
  std::lock_guard<std::mutex> lock(ms_mutex);
  ms_reactors.clear();
  ReactorRunner::handler_map.reset();
  ms_memory_pool.reset();
}

void ReactorFactory::get_reactor(ReactorPtr& reactor) {
  CINDRAL_EXPECT(ms_reactors.size() > 1);
  // The counter can wrap to negative values; the unsigned cast keeps the remainder a valid index.
  // With four reactors the divisor is 3, so 1, 2, 3 pick reactors 1, 2, 0.
  uint64_t n = static_cast<uint64_t>(static_cast<int64_t>(++ms_next_reactor));
  reactor = ms_reactors[n % (ms_reactors.size() - 1)];
}

void ReactorFactory::get_timer_reactor(ReactorPtr& reactor) {
  CINDRAL_EXPECT(!ms_reactors.empty());
  reactor = ms_reactors.back();
}

} // namespace Cindral
