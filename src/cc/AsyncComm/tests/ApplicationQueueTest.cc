#include "ArrivalStamping.h"

#include "AsyncComm/ApplicationQueue.h"
#include "AsyncComm/ReactorRunner.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/tests/LogCapture.h"
#include "Common/tests/Monitor.h"
#include "Common/tests/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Cindral;
using Cindral::Test::ArrivalStamping;

namespace {

constexpr auto kPatience = std::chrono::seconds(20);

/// A one-way gate: threads wait until it is opened.
class Gate {
public:
  void open() {
    m_monitor.change([this] { m_open = true; });
  }

  bool wait() {
    return m_monitor.wait([this] { return m_open; }, kPatience);
  }

  bool is_open() {
    return m_monitor.read([this] { return m_open; });
  }

private:
  Monitor m_monitor;
  bool m_open = false;
};

/// The order in which handlers ran, and a way to wait for a number of them.
class Journal {
public:
  void record(const std::string& what) {
    m_monitor.change([&] { m_entries.push_back(what); });
  }

  bool wait_for_count(size_t n) {
    return m_monitor.wait([&] { return m_entries.size() >= n; }, kPatience);
  }

  std::vector<std::string> entries() {
    return m_monitor.read([this] { return m_entries; });
  }

private:
  Monitor m_monitor;
  std::vector<std::string> m_entries;
};

EventPtr request_event(uint64_t gid, bool urgent = false) {
  auto event = std::make_shared<Event>(Event::MESSAGE, InetAddr(0x7F000001, 15863));
  event->header.flags = CommHeader::FLAG_REQUEST | (urgent ? CommHeader::FLAG_URGENT : 0);
  event->header.gid = (uint32_t)gid;
  event->group_id = gid;
  return event;
}

class TestHandler : public ApplicationHandler {
public:
  TestHandler(EventPtr event, std::function<void()> work, std::atomic<int>* deleted = nullptr)
      : ApplicationHandler(event), m_work(std::move(work)), m_deleted(deleted) {}

  ~TestHandler() override {
    if (m_deleted)
      ++*m_deleted;
  }

  void run() override { m_work(); }

  EventPtr& event() { return m_event; }

private:
  std::function<void()> m_work;
  std::atomic<int>* m_deleted;
};

TestHandler* handler(uint64_t gid, std::function<void()> work, bool urgent = false) {
  return new TestHandler(request_event(gid, urgent), std::move(work));
}

/// Waits until the queue has `n` idle workers. Idle workers are counted under the queue's lock
/// and only become visible once they have finished scanning and gone to sleep.
bool wait_idle(ApplicationQueue& queue, size_t n) {
  return wait_until([&] { return queue.idle_workers() == n; }, kPatience);
}

/// What a stress run did to every handler it added: how often each ran and was deleted, and in
/// which order the handlers of each group ran. Handlers share it, so it outlives a queue whose
/// one-shot workers are still finishing.
class StressRecord {
public:
  static constexpr uint64_t kGroups = 12;

  struct Slot {
    int producer = 0;
    uint64_t group = 0;
    bool urgent = false;
    std::atomic<int> runs{0};
    std::atomic<int> deletions{0};
  };

  explicit StressRecord(size_t handlers) : slots(handlers), m_groups(kGroups + 1) {}

  /// Runs the handler of `slot`; once `hold` is set, a handler that starts waits at `gate`.
  void run(size_t slot) {
    Slot& s = slots[slot];
    ++s.runs;
    GroupRuns& group = m_groups[s.group];
    if (s.group != 0) {
      if (group.running.fetch_add(1) != 0)
        ++overlaps;
      std::lock_guard<std::mutex> lock(group.mutex);
      group.order.push_back(slot);
    }
    if (hold) {
      m_monitor.change([this] { ++m_held; });
      gate.wait();
    }
    // A little work, during which another handler of the group could start.
    std::this_thread::yield();
    if (s.group != 0)
      --group.running;
    m_monitor.change([this] { ++m_runs; });
  }

  void deleted(size_t slot) {
    ++slots[slot].deletions;
    m_monitor.change([this] { ++m_deletions; });
  }

  /// Waits until `done(runs, held, deletions)` holds.
  template <typename Pred>
  bool wait(Pred done) {
    return m_monitor.wait([&] { return done(m_runs, m_held, m_deletions); }, kPatience);
  }

  size_t held() {
    return m_monitor.read([this] { return m_held; });
  }

  /// The first pair of handlers of one group, added by one producer, that ran out of order:
  /// a handler may overtake one added before it only when it is urgent and the other is not.
  /// A producer's slots rise in the order it adds them. Empty when there is none.
  std::string order_fault(int producers) {
    for (uint64_t gid = 1; gid <= kGroups; ++gid) {
      std::lock_guard<std::mutex> lock(m_groups[gid].mutex);
      // Per producer, the latest slot that has run, of any kind and of the normal ones.
      std::vector<long> latest(producers, -1), latest_normal(producers, -1);
      for (size_t slot : m_groups[gid].order) {
        const Slot& s = slots[slot];
        long overtaken = s.urgent ? latest[s.producer] : latest_normal[s.producer];
        if (overtaken > (long)slot)
          return "group " + std::to_string(gid) + ": handler " + std::to_string(overtaken) +
                 " ran before handler " + std::to_string(slot) + " that was added first";
        latest[s.producer] = std::max(latest[s.producer], (long)slot);
        if (!s.urgent)
          latest_normal[s.producer] = std::max(latest_normal[s.producer], (long)slot);
      }
    }
    return "";
  }

  std::vector<Slot> slots;
  std::atomic<int> overlaps{0};
  std::atomic<bool> hold{false};
  Gate gate;

private:
  struct GroupRuns {
    std::atomic<int> running{0};
    std::mutex mutex;
    std::vector<size_t> order;
  };

  std::vector<GroupRuns> m_groups;
  Monitor m_monitor;
  size_t m_runs = 0;
  size_t m_held = 0;
  size_t m_deletions = 0;
};

class StressHandler : public ApplicationHandler {
public:
  StressHandler(EventPtr event, std::shared_ptr<StressRecord> record, size_t slot)
      : ApplicationHandler(event), m_record(std::move(record)), m_slot(slot) {}

  ~StressHandler() override { m_record->deleted(m_slot); }

  void run() override { m_record->run(m_slot); }

private:
  std::shared_ptr<StressRecord> m_record;
  size_t m_slot;
};

} // namespace

TEST(ApplicationQueueTest, RefusesWorkerCountBelowOne) {
  for (int count : {0, -1}) {
    try {
      ApplicationQueue queue(count);
      ADD_FAILURE() << "worker count " << count << " accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(Error::CONFIG_BAD_VALUE, e.code());
    }
  }
}

TEST(ApplicationQueueTest, SameGroupRunsOneAtATime) {
  ApplicationQueue queue(2, false);
  Gate release;
  Journal journal;
  std::atomic<bool> first_done{false};
  queue.add(handler(7, [&] {
    journal.record("first");
    release.wait();
    first_done = true;
  }));
  queue.add(handler(7, [&] { journal.record(first_done ? "second after first" : "overlap"); }));
  ASSERT_TRUE(journal.wait_for_count(1));
  release.open();
  ASSERT_TRUE(journal.wait_for_count(2));
  EXPECT_EQ((std::vector<std::string>{"first", "second after first"}), journal.entries());
}

TEST(ApplicationQueueTest, UngroupedRequestsRunTogether) {
  ApplicationQueue queue(2, false);
  Monitor monitor;
  int arrived = 0;
  Journal journal;
  auto meet = [&] {
    monitor.change([&] { ++arrived; });
    bool met = monitor.wait([&] { return arrived == 2; }, kPatience);
    journal.record(met ? "met" : "alone");
  };
  queue.add(handler(0, meet));
  queue.add(handler(0, meet));
  ASSERT_TRUE(journal.wait_for_count(2));
  EXPECT_EQ((std::vector<std::string>{"met", "met"}), journal.entries());
}

TEST(ApplicationQueueTest, BusyGroupIsOvertaken) {
  ApplicationQueue queue(2, false);
  Gate release;
  Journal journal;
  queue.add(handler(7, [&] {
    journal.record("G1");
    release.wait();
  }));
  ASSERT_TRUE(journal.wait_for_count(1));
  queue.add(handler(7, [&] { journal.record("G2"); }));
  queue.add(handler(8, [&] { journal.record(release.is_open() ? "H late" : "H"); }));
  ASSERT_TRUE(journal.wait_for_count(2));
  release.open();
  ASSERT_TRUE(journal.wait_for_count(3));
  EXPECT_EQ((std::vector<std::string>{"G1", "H", "G2"}), journal.entries());
}

TEST(ApplicationQueueTest, UrgentGoesFirst) {
  ApplicationQueue queue(1, false);
  Gate release;
  Journal journal;
  queue.add(handler(0, [&] { release.wait(); }));
  for (const char* name : {"N1", "N2", "N3"})
    queue.add(handler(0, [&journal, name] { journal.record(name); }));
  queue.add(handler(
      0, [&] { journal.record("U"); }, true));
  EXPECT_EQ(0u, queue.one_shot_workers()); // dynamic threads off
  release.open();
  ASSERT_TRUE(journal.wait_for_count(4));
  EXPECT_EQ((std::vector<std::string>{"U", "N1", "N2", "N3"}), journal.entries());
}

TEST(ApplicationQueueTest, UrgentGetsOneShotWorkerWhenAllBusy) {
  ApplicationQueue queue(1);
  Gate release;
  Journal journal;
  Journal started;
  queue.add(handler(0, [&] {
    started.record("blocker");
    release.wait();
    journal.record("blocker");
  }));
  ASSERT_TRUE(started.wait_for_count(1));

  queue.add(handler(0, [&] { journal.record("normal"); }));
  EXPECT_EQ(0u, queue.one_shot_workers()); // a normal request never starts one

  queue.add(handler(
      0, [&] { journal.record("urgent"); }, true));
  ASSERT_TRUE(journal.wait_for_count(1));
  EXPECT_EQ("urgent", journal.entries()[0]);
  release.open();
  ASSERT_TRUE(journal.wait_for_count(3));
  EXPECT_EQ((std::vector<std::string>{"urgent", "blocker", "normal"}), journal.entries());
}

TEST(ApplicationQueueTest, OneShotWorkersAreCapped) {
  const int kWorkers = 2;
  ApplicationQueue queue(kWorkers);
  Gate release_fixed, release_urgent;
  Journal journal;
  Journal started;
  for (int i = 0; i < kWorkers; ++i)
    queue.add(handler(0, [&] {
      started.record("blocker");
      release_fixed.wait();
    }));
  ASSERT_TRUE(started.wait_for_count(kWorkers));

  std::atomic<int> running{0}, most{0};
  for (int i = 0; i < 10; ++i)
    queue.add(handler(
        0,
        [&] {
          int now = ++running;
          int seen = most;
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          release_urgent.wait();
          --running;
          journal.record("urgent");
        },
        true));
  EXPECT_LE(queue.one_shot_workers(), (size_t)kWorkers);

  release_urgent.open();
  release_fixed.open();
  ASSERT_TRUE(journal.wait_for_count(10));
  EXPECT_LE(most.load(), 2 * kWorkers);
}

TEST(ApplicationQueueTest, ShutdownDropsQueuedRequests) {
  std::atomic<int> deleted{0};
  Journal journal;
  {
    ApplicationQueue queue(1, false);
    Gate release;
    queue.add(handler(0, [&] {
      journal.record("in hand");
      release.wait();
    }));
    ASSERT_TRUE(journal.wait_for_count(1));
    for (int i = 0; i < 3; ++i)
      queue.add(new TestHandler(
          request_event(i % 2 ? 5 : 0), [&] { journal.record("queued ran"); }, &deleted));
    queue.shutdown();
    release.open();
    queue.join();
    EXPECT_EQ(std::vector<std::string>{"in hand"}, journal.entries());
  }
  EXPECT_EQ(3, deleted.load()); // deleted unrun with the queue
}

TEST(ApplicationQueueTest, ThrowingHandlerDoesNotStallItsGroup) {
  ApplicationQueue queue(1, false);
  Journal journal;
  LogCapture log;
  queue.add(handler(3, [] { throw Exception(Error::PROTOCOL_ERROR, "bad request", 0, 0, 0); }));
  queue.add(handler(3, [] { throw std::runtime_error("standard failure"); }));
  queue.add(handler(3, [] { throw 42; }));
  queue.add(handler(3, [&] { journal.record("next in group"); }));
  ASSERT_TRUE(journal.wait_for_count(1));
  std::string text = log.text();
  EXPECT_NE(std::string::npos, text.find("bad request")) << text;
  EXPECT_NE(std::string::npos, text.find("standard failure")) << text;
  EXPECT_NE(std::string::npos, text.find("unknown exception")) << text;
}

TEST(ApplicationQueueTest, OneShotWorkerWakesWaitingGroupEntry) {
  ApplicationQueue queue(1);
  Gate release_fixed, release_urgent;
  Journal journal;
  Journal started;
  queue.add(handler(0, [&] {
    started.record("blocker");
    release_fixed.wait();
  }));
  ASSERT_TRUE(started.wait_for_count(1));

  // The urgent entry of group 9 runs on a one-shot worker ...
  queue.add(handler(
      9,
      [&] {
        journal.record("urgent");
        release_urgent.wait();
      },
      true));
  ASSERT_TRUE(journal.wait_for_count(1));
  // ... while the normal entry of group 9 waits and the fixed worker goes idle, passing it over.
  queue.add(handler(9, [&] { journal.record("normal"); }));
  release_fixed.open();
  ASSERT_TRUE(wait_idle(queue, 1));

  // Finishing the urgent entry must wake the fixed worker: no further add comes.
  release_urgent.open();
  ASSERT_TRUE(journal.wait_for_count(2));
  EXPECT_EQ((std::vector<std::string>{"urgent", "normal"}), journal.entries());
}

TEST(ApplicationQueueTest, ConcurrentProducersThenShutdownWhileBusy) {
  // Producers add ungrouped, grouped and urgent handlers at once. First in bursts, each of which
  // must run to the last handler before the next is added (the workers go idle in between);
  // then in one round in which, once half of it is added, every handler that starts holds its
  // worker, and the queue is shut down with all workers holding and a backlog queued.
  constexpr int kWorkers = 4, kProducers = 8, kBursts = 20;
  constexpr size_t kPerBurst = 40, kHeldRound = 400;
  constexpr size_t kFirst = kBursts * kProducers * kPerBurst;
  constexpr size_t kTotal = kFirst + kProducers * kHeldRound;
  auto record = std::make_shared<StressRecord>(kTotal);
  auto queue = std::make_unique<ApplicationQueue>(kWorkers);

  // Adds `per_producer` handlers from each producer, starting at `first_slot`; with
  // `hold_halfway`, handlers that start once half of them are added hold their workers.
  auto add = [&](size_t first_slot, size_t per_producer, bool hold_halfway) {
    std::atomic<size_t> added{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
      producers.emplace_back([&, p] {
        for (size_t i = 0; i < per_producer; ++i) {
          size_t slot = first_slot + p * per_producer + i;
          // Two in ten urgent, half of each kind in one of the groups.
          unsigned kind = (slot * 0x9E3779B97F4A7C15ull) >> 32;
          StressRecord::Slot& s = record->slots[slot];
          s.producer = p;
          s.urgent = kind % 10 < 2;
          s.group = kind % 2 == 0 ? 0 : 1 + (kind >> 8) % StressRecord::kGroups;
          queue->add(new StressHandler(request_event(s.group, s.urgent), record, slot));
          if (++added == kProducers * per_producer / 2 && hold_halfway)
            record->hold = true;
        }
      });
    for (auto& producer : producers)
      producer.join();
  };

  for (int burst = 0; burst < kBursts; ++burst) {
    size_t first_slot = burst * kProducers * kPerBurst;
    add(first_slot, kPerBurst, false);
    size_t all = first_slot + kProducers * kPerBurst;
    ASSERT_TRUE(record->wait([&](size_t runs, size_t, size_t) { return runs == all; }))
        << "handlers of burst " << burst << " were lost";
  }

  add(kFirst, kHeldRound, true);
  ASSERT_TRUE(record->hold);
  // Settled: every fixed worker and every one-shot worker still alive holds a handler, so no
  // worker is between taking a handler and starting it.
  ASSERT_TRUE(wait_until(
      [&] {
        size_t held = record->held();
        return held == kWorkers + queue->one_shot_workers();
      },
      kPatience));
  size_t in_hand = record->held();
  queue->shutdown();
  record->gate.open();
  queue->join();
  queue.reset();
  ASSERT_TRUE(record->wait([](size_t, size_t, size_t deletions) { return deletions == kTotal; }));

  // Every handler was deleted once and ran at most once; those of the bursts all ran, and of the
  // last round those in hand at the shutdown ran to their end while none still queued ran.
  size_t started = 0;
  for (size_t slot = 0; slot < kTotal; ++slot) {
    const StressRecord::Slot& s = record->slots[slot];
    int runs = s.runs.load();
    ASSERT_EQ(1, s.deletions.load()) << "handler " << slot;
    if (slot < kFirst)
      ASSERT_EQ(1, runs) << "handler " << slot;
    else
      ASSERT_LE(runs, 1) << "handler " << slot;
    started += runs;
  }
  EXPECT_EQ(in_hand, record->held());
  EXPECT_TRUE(record->wait([&](size_t runs, size_t, size_t) { return runs == started; }));
  EXPECT_GT(kTotal - started, kProducers * kHeldRound / 4); // a backlog was dropped, not run
  EXPECT_EQ(0, record->overlaps.load());
  EXPECT_EQ("", record->order_fault(kProducers));
}

TEST(ApplicationQueueTest, ExpiredEntryOfBusyGroupIsDropped) {
  ArrivalStamping stamping;
  ApplicationQueue queue(2, false);
  Gate release;
  Journal journal;
  std::atomic<int> deleted{0};
  LogCapture log;
  queue.add(handler(4, [&] {
    journal.record("G1");
    release.wait();
  }));
  ASSERT_TRUE(journal.wait_for_count(1));

  auto* stale = new TestHandler(
      request_event(4), [&] { journal.record("stale ran"); }, &deleted);
  stale->event()->arrival_time = time(nullptr) - 100;
  stale->event()->header.timeout_ms = 1000;
  queue.add(stale);
  queue.add(handler(5, [&] { journal.record("H"); }));
  ASSERT_TRUE(journal.wait_for_count(2));
  EXPECT_EQ(1, deleted.load());
  release.open();
  queue.shutdown();
  queue.join();
  EXPECT_EQ((std::vector<std::string>{"G1", "H"}), journal.entries());
  EXPECT_NE(std::string::npos, log.text().find("Request expired")) << log.text();
}

TEST(ApplicationHandlerTest, IsExpiredTable) {
  time_t now = time(nullptr);
  struct Case {
    const char* name;
    bool stamping;
    Event::Type type;
    uint16_t flags;
    time_t arrival;
    uint32_t timeout_ms;
    bool expired;
    uint32_t timeout_after;
    const char* log;
  } cases[] = {
      {"stamping off", false, Event::MESSAGE, 1, now - 100, 1000, false, 1000, ""},
      {"not a message", true, Event::ERROR, 1, now - 100, 1000, false, 1000, ""},
      {"not a request", true, Event::MESSAGE, 0, now - 100, 1000, false, 1000, ""},
      {"within time-out", true, Event::MESSAGE, 1, now, 60000, false, 60000, ""},
      {"past time-out", true, Event::MESSAGE, 1, now - 100, 1000, true, 1000,
       "Request expired, wait time "},
      {"zero time-out", true, Event::MESSAGE, 1, now, 0, false, 120000,
       "Changing zero timeout request to 120000 ms"},
      {"clock behind arrival", true, Event::MESSAGE, 1, now + 1000, 5000, false, 5000,
       "which is less than the arrival time of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReactorRunner::record_arrival_time = c.stamping;
    auto event = std::make_shared<Event>(c.type, InetAddr());
    event->header.flags = c.flags;
    event->header.timeout_ms = c.timeout_ms;
    event->arrival_time = c.arrival;
    TestHandler h(event, [] {});
    LogCapture log;
    EXPECT_EQ(c.expired, h.is_expired());
    EXPECT_EQ(c.timeout_after, event->header.timeout_ms);
    if (*c.log)
      EXPECT_NE(std::string::npos, log.text().find(c.log)) << log.text();
    else
      EXPECT_EQ("", log.text());
  }
  ReactorRunner::record_arrival_time = false;

  EventPtr none;
  TestHandler without_event(none, [] {});
  EXPECT_FALSE(without_event.is_expired());
  EXPECT_FALSE(without_event.is_urgent());
  EXPECT_TRUE(TestHandler(request_event(0, true), [] {}).is_urgent());
}

TEST(ApplicationHandlerTest, ZeroTimeoutIsMeasuredAgainstNewTimeout) {
  ArrivalStamping stamping;
  auto event = request_event(0);
  event->arrival_time = time(nullptr) - 5;
  TestHandler h(event, [] {});
  LogCapture log;
  EXPECT_FALSE(h.is_expired());
  EXPECT_EQ(120000u, event->header.timeout_ms);
  EXPECT_FALSE(h.is_expired());
}
