#include "AsyncComm/ApplicationQueue.h"

#include "AsyncComm/ReactorRunner.h"
#include "Common/AdaptiveMutex.h"
#include "Common/Exception.h"
#include "Common/Logger.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Cindral {

namespace {

enum { URGENT = 0, NORMAL = 1, LISTS = 2 };

/// How long a worker that ran out of work keeps looking before it parks, and how many workers
/// may look at once. A worker that finishes a request usually finds the next one within
/// microseconds when requests are flowing, and then neither parks nor needs to be woken.
constexpr auto SPIN_TIME = std::chrono::microseconds(50);
constexpr size_t MAX_SPINNERS = 1;

/// Makes room for `count` elements, doubling as a vector would.
template <typename Vector>
void reserve_for(Vector& vector, size_t count) {
  if (vector.capacity() < count)
    vector.reserve(std::max(count, 2 * vector.capacity()));
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

} // namespace

/// Everything the workers share, guarded by `mutex`.
class ApplicationQueue::ApplicationQueueState {
public:
  struct GroupState;

  /// One queued or running handler. Records are recycled, so queuing allocates nothing once the
  /// queue has warmed up.
  struct RequestRecord {
    ApplicationHandler* handler = nullptr;
    GroupState* group_state = nullptr; ///< null for group id 0
    RequestRecord* next = nullptr;
    uint64_t sequence = 0; ///< order of arrival
  };

  /// An intrusive FIFO of records.
  struct RecordList {
    RequestRecord* head = nullptr;
    RequestRecord* tail = nullptr;

    bool empty() const { return head == nullptr; }

    void push_back(RequestRecord* rec) {
      rec->next = nullptr;
      if (tail)
        tail->next = rec;
      else
        head = rec;
      tail = rec;
    }

    RequestRecord* pop_front() {
      RequestRecord* rec = head;
      head = rec->next;
      if (head == nullptr)
        tail = nullptr;
      return rec;
    }

    /// Unlinks every record for which `pred` holds and hands it to `removed` with whether it was
    /// the head.
    template <typename Pred, typename Removed>
    void remove_if(Pred pred, Removed removed) {
      RequestRecord* prev = nullptr;
      for (RequestRecord* rec = head; rec;) {
        RequestRecord* next = rec->next;
        if (pred(rec)) {
          bool was_head = prev == nullptr;
          if (was_head)
            head = next;
          else
            prev->next = next;
          if (tail == rec)
            tail = prev;
          removed(rec, was_head);
        } else {
          prev = rec;
        }
        rec = next;
      }
    }
  };

  /// One group id with queued or running handlers.
  struct GroupState {
    uint64_t group_id = 0;
    bool running = false;
    int32_t outstanding = 0; ///< records queued or running that refer to this group
    RecordList waiting[LISTS];
    /// Whether `ready_groups` holds an entry of this group for the list (at most one each).
    bool ready[LISTS] = {false, false};
  };

  /// A group whose oldest waiting handler of one list had `sequence` when the group was entered.
  /// The entry goes stale when the group starts running; stale entries are dropped when met.
  struct ReadyGroup {
    uint64_t sequence;
    GroupState* group;
    bool operator>(const ReadyGroup& other) const { return sequence > other.sequence; }
  };

  /// A parked fixed worker's own wake-up: a futex word, waited on without the spinning and
  /// yielding that the standard semaphores do first.
  struct Sleeper {
    std::atomic<int> woken{0};

    void wait() {
      while (woken.exchange(0) == 0)
        syscall(SYS_futex, &woken, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    }

    void wake() {
      if (woken.exchange(1) == 0)
        syscall(SYS_futex, &woken, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
  };

  ~ApplicationQueueState() {
    for (RequestRecord* rec : free_records)
      delete rec;
    for (GroupState* group : free_groups)
      delete group;
  }

  RequestRecord* new_record(ApplicationHandler* handler) {
    RequestRecord* rec;
    if (free_records.empty()) {
      // Room to take the record back is made while nothing depends on it.
      reserve_for(free_records, records_made + 1);
      rec = new RequestRecord;
      ++records_made;
    } else {
      rec = free_records.back();
      free_records.pop_back();
    }
    rec->handler = handler;
    rec->group_state = nullptr;
    rec->sequence = ++next_sequence;
    return rec;
  }

  void recycle(RequestRecord* rec) { free_records.push_back(rec); }

  /// Queues a record; true when it may run at once (no other handler of its group is running or
  /// waiting ahead of it in its list).
  bool enqueue(RequestRecord* rec, uint64_t group_id, int list) {
    if (group_id == 0) {
      ungrouped[list].push_back(rec);
      return true;
    }
    GroupState* group = find_or_add_group(group_id);
    ++group->outstanding;
    rec->group_state = group;
    bool first = group->waiting[list].empty();
    group->waiting[list].push_back(rec);
    if (!first || group->running)
      return false;
    mark_ready(group, list);
    return true;
  }

  /// The state of a group, made when it has none. Whatever it allocates is done before anything
  /// changes, so that a failed allocation leaves the queue as it was.
  GroupState* find_or_add_group(uint64_t group_id) {
    auto iter = group_state_map.find(group_id);
    if (iter != group_state_map.end())
      return iter->second;
    // Each group has at most one entry in each ready heap.
    for (auto& heap : ready_groups)
      reserve_for(heap, group_state_map.size() + 1);
    std::unique_ptr<GroupState> group;
    if (free_groups.empty()) {
      group = std::make_unique<GroupState>();
    } else {
      group.reset(free_groups.back());
      free_groups.pop_back();
    }
    group->group_id = group_id;
    group_state_map.emplace(group_id, group.get());
    return group.release();
  }

  void mark_ready(GroupState* group, int list) {
    ready_groups[list].push_back({group->waiting[list].head->sequence, group});
    std::push_heap(ready_groups[list].begin(), ready_groups[list].end(),
                   std::greater<ReadyGroup>());
    group->ready[list] = true;
  }

  /// Takes the oldest runnable record of one list, or null.
  RequestRecord* take_from(int list) {
    auto& heap = ready_groups[list];
    while (!heap.empty()) {
      ReadyGroup top = heap.front();
      GroupState* group = top.group;
      if (!group->running && !group->waiting[list].empty() &&
          group->waiting[list].head->sequence == top.sequence)
        break;
      std::pop_heap(heap.begin(), heap.end(), std::greater<ReadyGroup>());
      heap.pop_back();
      group->ready[list] = false;
      // A group that is not running is entered again with the handler now at its head.
      if (!group->running && !group->waiting[list].empty())
        mark_ready(group, list);
    }

    RequestRecord* loose = ungrouped[list].head;
    if (heap.empty() || (loose && loose->sequence < heap.front().sequence))
      return loose ? ungrouped[list].pop_front() : nullptr;

    GroupState* group = heap.front().group;
    std::pop_heap(heap.begin(), heap.end(), std::greater<ReadyGroup>());
    heap.pop_back();
    group->ready[list] = false;
    group->running = true;
    return group->waiting[list].pop_front();
  }

  /// Whether a handler may be waiting to run (ready groups may hold stale entries).
  bool may_run_more() const {
    if (!ungrouped[URGENT].empty() || !ready_groups[URGENT].empty())
      return true;
    return !paused && (!ungrouped[NORMAL].empty() || !ready_groups[NORMAL].empty());
  }

  /// Takes the next handler to run: urgent ones first, normal ones unless paused.
  RequestRecord* take() {
    if (ReactorRunner::record_arrival_time)
      drop_expired_waiting();
    RequestRecord* rec = take_from(URGENT);
    if (rec == nullptr && !paused)
      rec = take_from(NORMAL);
    return rec;
  }

  /// Ends the run of a record's group: the group is free again and loses the record from its
  /// count; the group state goes with its last record. True when another handler of the group
  /// may now run.
  bool finish(RequestRecord* rec) {
    GroupState* group = rec->group_state;
    if (group == nullptr)
      return false;
    group->running = false;
    if (--group->outstanding == 0) {
      release_group(group);
      return false;
    }
    bool runnable = false;
    for (int list = 0; list < LISTS; ++list) {
      if (!group->waiting[list].empty()) {
        runnable = true;
        if (!group->ready[list])
          mark_ready(group, list);
      }
    }
    return runnable;
  }

  void release_group(GroupState* group) {
    group_state_map.erase(group->group_id);
    free_groups.push_back(group);
  }

  /// Deletes a record that will not run, with its handler. Its group only loses the record from
  /// its count.
  void drop_record(RequestRecord* rec) {
    GroupState* group = rec->group_state;
    if (group && --group->outstanding == 0)
      release_group(group);
    delete rec->handler;
    recycle(rec);
  }

  /// Drops the handlers waiting behind a running handler of their group that have expired. Only
  /// requests stamped with an arrival time can expire, so this is skipped unless stamping is on.
  void drop_expired_waiting() {
    for (auto& entry : group_state_map) {
      GroupState* group = entry.second;
      if (!group->running)
        continue;
      for (int list = 0; list < LISTS; ++list) {
        group->waiting[list].remove_if(
            [](RequestRecord* rec) { return rec->handler->is_expired(); },
            [&](RequestRecord* rec, bool was_head) {
              if (was_head && group->ready[list])
                forget_ready(group, list);
              drop_record(rec);
            });
      }
    }
  }

  void forget_ready(GroupState* group, int list) {
    auto& heap = ready_groups[list];
    heap.erase(std::find_if(heap.begin(), heap.end(),
                            [group](const ReadyGroup& ready) { return ready.group == group; }));
    std::make_heap(heap.begin(), heap.end(), std::greater<ReadyGroup>());
    group->ready[list] = false;
  }

  /// Drops every queued record (the queue is going away).
  void drop_all() {
    for (auto& list : ungrouped)
      while (!list.empty())
        drop_record(list.pop_front());
    std::vector<GroupState*> groups;
    for (auto& entry : group_state_map)
      groups.push_back(entry.second);
    for (GroupState* group : groups) {
      for (int list = 0; list < LISTS; ++list) {
        group->ready[list] = false;
        // A running group keeps its count for the record in hand.
        while (!group->waiting[list].empty())
          drop_record(group->waiting[list].pop_front());
      }
    }
    for (auto& heap : ready_groups)
      heap.clear();
  }

  /// Lets one idle worker know that a handler may run: a spinning worker when there is one (it
  /// needs no wake-up), else the most recently parked one, which the caller wakes once it has
  /// released the mutex.
  Sleeper* claim_worker() {
    if (spinning > 0) {
      --spinning;
      ++claimed_spinners;
      additions.fetch_add(1, std::memory_order_release);
      return nullptr;
    }
    if (parked.empty())
      return nullptr;
    Sleeper* sleeper = parked.back();
    parked.pop_back();
    return sleeper;
  }

  /// Spins until a handler is announced, the queue stops, or the spin time is over.
  void spin(uint64_t seen) {
    auto deadline = std::chrono::steady_clock::now() + SPIN_TIME;
    for (unsigned i = 1;; ++i) {
      if (additions.load(std::memory_order_acquire) != seen ||
          shutdown.load(std::memory_order_relaxed))
        return;
      cpu_relax();
      if ((i & 63) == 0 && std::chrono::steady_clock::now() >= deadline)
        return;
    }
  }

  void work(Sleeper* sleeper);
  static void run(ApplicationHandler* handler);

  AdaptiveMutex mutex;
  std::condition_variable_any quiesce_cond; ///< broadcast when every fixed worker is idle
  RecordList ungrouped[LISTS];
  std::vector<ReadyGroup> ready_groups[LISTS]; ///< min-heaps by sequence
  std::unordered_map<uint64_t, GroupState*> group_state_map;
  std::vector<RequestRecord*> free_records;
  std::vector<GroupState*> free_groups;
  std::vector<Sleeper*> parked; ///< parked fixed workers, the most recent last
  std::vector<std::unique_ptr<Sleeper>> sleepers;
  size_t records_made = 0;
  uint64_t next_sequence = 0;
  size_t spinning = 0;         ///< spinning workers that no handler has been announced to yet
  size_t claimed_spinners = 0; ///< spinning workers that a handler has been announced to
  std::atomic<uint64_t> additions{0};
  size_t threads_available = 0; ///< workers in the take loop, not running a handler
  size_t threads_total = 0;     ///< fixed workers
  size_t one_shot_workers = 0;  ///< one-shot workers started and not yet ended
  std::atomic<bool> shutdown{false};
  bool paused = false;
};

void ApplicationQueue::ApplicationQueueState::run(ApplicationHandler* handler) {
  try {
    handler->run();
  } catch (const Exception& e) {
    CINDRAL_ERRORF("Application handler failed: %s - %s", e.what(), Error::get_text(e.code()));
  } catch (const std::exception& e) {
    CINDRAL_ERRORF("Application handler failed: %s", e.what());
  } catch (...) {
    CINDRAL_ERROR("Application handler failed with an unknown exception");
  }
}

/// The body of a worker thread. A one-shot worker (no sleeper) runs at most one handler and never
/// waits for work.
void ApplicationQueue::ApplicationQueueState::work(Sleeper* sleeper) {
  const bool one_shot = sleeper == nullptr;
  std::unique_lock<AdaptiveMutex> lock(mutex);
  ++threads_available;
  bool available = true; // counted in threads_available
  bool spun = false;     // looked for work in vain since the last handler
  ApplicationHandler* done = nullptr;
  for (;;) {
    RequestRecord* rec = shutdown ? nullptr : take();
    if (rec) {
      --threads_available;
      available = false;
      spun = false;
      // Handlers that became runnable while this one ran (the next of a group) must not wait
      // for a worker to come by while others sleep.
      Sleeper* helper = may_run_more() ? claim_worker() : nullptr;
      lock.unlock();
      if (helper)
        helper->wake();
      delete done;
      ApplicationHandler* handler = rec->handler;
      run(handler);
      lock.lock();
      bool more = finish(rec);
      recycle(rec);
      done = handler;
      if (one_shot) {
        // The next handler of the group would have been this worker's to take.
        if (Sleeper* next = more ? claim_worker() : nullptr)
          next->wake();
        break;
      }
      ++threads_available;
      available = true;
      continue;
    }
    if (done) {
      lock.unlock();
      delete done;
      done = nullptr;
      lock.lock();
      continue;
    }
    if (shutdown || one_shot)
      break;

    if (threads_available == threads_total)
      quiesce_cond.notify_all();
    if (!spun && spinning + claimed_spinners < MAX_SPINNERS) {
      ++spinning;
      spun = true;
      uint64_t seen = additions.load(std::memory_order_relaxed);
      lock.unlock();
      spin(seen);
      lock.lock();
      if (claimed_spinners > 0)
        --claimed_spinners;
      else
        --spinning;
      continue;
    }
    spun = false;
    parked.push_back(sleeper);
    lock.unlock();
    sleeper->wait();
    lock.lock();
  }
  if (available)
    --threads_available;
  if (one_shot)
    --one_shot_workers;
  lock.unlock();
  delete done;
}

ApplicationQueue::ApplicationQueue(int worker_count, bool dynamic_threads)
    : m_state(std::make_shared<ApplicationQueueState>()), m_dynamic_threads(dynamic_threads) {
  if (worker_count < 1)
    CINDRAL_THROWF(Error::CONFIG_BAD_VALUE, "Application queue needs at least one worker, got %d",
                   worker_count);
  m_state->threads_total = worker_count;
  for (int i = 0; i < worker_count; ++i)
    m_state->sleepers.push_back(std::make_unique<ApplicationQueueState::Sleeper>());
  try {
    for (int i = 0; i < worker_count; ++i) {
      std::shared_ptr<ApplicationQueueState> state = m_state;
      ApplicationQueueState::Sleeper* sleeper = state->sleepers[i].get();
      boost::thread* thread = m_threads.create_thread([state, sleeper] { state->work(sleeper); });
      m_thread_ids.push_back(thread->native_handle());
    }
  } catch (...) {
    shutdown();
    join();
    throw;
  }
}

ApplicationQueue::~ApplicationQueue() {
  if (!m_joined) {
    shutdown();
    join();
  }
  // One-shot workers may still be running; they share the state.
  std::lock_guard<AdaptiveMutex> lock(m_state->mutex);
  m_state->drop_all();
}

void ApplicationQueue::add(ApplicationHandler* app_handler) {
  ApplicationQueueState& state = *m_state;
  uint64_t group_id = app_handler->get_group_id();
  bool urgent = app_handler->is_urgent();
  ApplicationQueueState::Sleeper* sleeper = nullptr;
  bool one_shot = false;
  {
    std::unique_lock<AdaptiveMutex> lock(state.mutex);
    ApplicationQueueState::RequestRecord* rec = nullptr;
    bool runnable;
    try {
      rec = state.new_record(app_handler);
      runnable = state.enqueue(rec, group_id, urgent ? URGENT : NORMAL);
    } catch (...) {
      // Short of memory: the handler, which the queue owns, goes unrun.
      if (rec)
        state.recycle(rec);
      lock.unlock();
      delete app_handler;
      throw;
    }
    if (urgent && m_dynamic_threads && state.threads_available == 0 &&
        state.one_shot_workers < state.threads_total) {
      ++state.one_shot_workers;
      one_shot = true;
    } else if (runnable && (urgent || !state.paused)) {
      sleeper = state.claim_worker();
    }
  }
  if (sleeper)
    sleeper->wake();
  if (one_shot) {
    try {
      // A standard thread, not a Boost one: a detached Boost thread's record is freed by
      // whichever of this thread and the worker lets go of it last, through reference counts
      // inside the Boost library that the thread sanitizer cannot see, so a worker that ends
      // before it is detached here is reported as a race.
      std::shared_ptr<ApplicationQueueState> shared = m_state;
      std::thread([shared] { shared->work(nullptr); }).detach();
    } catch (const std::exception& e) {
      // The request stays queued for the next free worker.
      {
        std::lock_guard<AdaptiveMutex> lock(state.mutex);
        --state.one_shot_workers;
      }
      CINDRAL_ERRORF("Unable to start a one-shot worker thread: %s", e.what());
    }
  }
}

void ApplicationQueue::shutdown() {
  std::vector<ApplicationQueueState::Sleeper*> parked;
  {
    std::lock_guard<AdaptiveMutex> lock(m_state->mutex);
    m_state->shutdown = true;
    parked.swap(m_state->parked);
  }
  for (auto* sleeper : parked)
    sleeper->wake();
}

void ApplicationQueue::join() {
  if (!m_joined) {
    m_threads.join_all();
    m_joined = true;
  }
}

size_t ApplicationQueue::idle_workers() {
  std::lock_guard<AdaptiveMutex> lock(m_state->mutex);
  return m_state->threads_available;
}

size_t ApplicationQueue::one_shot_workers() {
  std::lock_guard<AdaptiveMutex> lock(m_state->mutex);
  return m_state->one_shot_workers;
}

} // namespace Cindral
