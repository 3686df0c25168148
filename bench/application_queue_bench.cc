// Application queue: latency from `add` to the handler running, one request in flight, and
// throughput with many requests queued at once.

#include "AsyncComm/ApplicationQueue.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace Cindral;

namespace {

class Signal {
public:
  void post() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_count;
    m_cond.notify_one();
  }

  void wait_for(long count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait(lock, [&] { return m_count >= count; });
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  long m_count = 0;
};

class PostHandler : public ApplicationHandler {
public:
  PostHandler(EventPtr& event, Signal& signal) : ApplicationHandler(event), m_signal(signal) {}
  void run() override { m_signal.post(); }

private:
  Signal& m_signal;
};

EventPtr make_event(uint64_t gid) {
  auto event = std::make_shared<Event>(Event::MESSAGE, InetAddr());
  event->header.flags = CommHeader::FLAG_REQUEST;
  event->header.gid = (uint32_t)gid;
  event->group_id = gid;
  return event;
}

/// One request at a time: add, then wait until its handler has run.
void BM_AddToRunLatency(benchmark::State& state) {
  ApplicationQueue queue((int)state.range(0), false);
  Signal signal;
  EventPtr event = make_event(0);
  long done = 0;
  for (auto _ : state) {
    queue.add(new PostHandler(event, signal));
    signal.wait_for(++done);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddToRunLatency)->Arg(1)->Arg(4)->UseRealTime();

/// 1000 requests added at once, spread over `range(1)` groups (0: ungrouped).
void BM_QueueThroughput(benchmark::State& state) {
  ApplicationQueue queue((int)state.range(0), false);
  Signal signal;
  const int kBatch = 1000;
  std::vector<EventPtr> events;
  for (int i = 0; i < kBatch; ++i)
    events.push_back(make_event(state.range(1) ? 1 + i % state.range(1) : 0));
  long done = 0;
  for (auto _ : state) {
    for (auto& event : events)
      queue.add(new PostHandler(event, signal));
    done += kBatch;
    signal.wait_for(done);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_QueueThroughput)->Args({4, 0})->Args({4, 16})->UseRealTime();

} // namespace

BENCHMARK_MAIN();
