#pragma once

#include "AsyncComm/ApplicationHandler.h"
#include "AsyncComm/ApplicationQueueInterface.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Cindral {

/// A pool of worker threads that run application handlers.
///
/// Urgent handlers go before all others. Handlers whose events share a non-zero group id run one
/// at a time, in the order they were added; a handler whose group is busy is passed over, so later
/// handlers of other groups overtake it. With dynamic threads on, an urgent handler that finds no
/// idle worker starts a one-shot worker of its own, at most as many at once as there are fixed
/// workers.
class ApplicationQueue : public ApplicationQueueInterface {
public:
  class GroupState {
  public:
    uint64_t group_id = 0;
    bool running = false;
    int32_t outstanding = 0; ///< records queued or running that refer to this group
  };

  class RequestRecord {
  public:
    ApplicationHandler* handler = nullptr;
    GroupState* group_state = nullptr;
  };

  class ApplicationQueueState {
  public:
    std::list<RequestRecord*> queue;
    std::list<RequestRecord*> urgent_queue;
    std::unordered_map<uint64_t, GroupState*> group_state_map;
    boost::mutex mutex;
    boost::condition_variable cond;
    boost::condition_variable quiesce_cond;
    size_t threads_available = 0; ///< workers in the take loop, not running a handler
    size_t threads_total = 0;     ///< fixed workers
    size_t one_shot_workers = 0;  ///< one-shot workers started and not yet ended
    bool shutdown = false;
    bool paused = false;
  };

  /// The body of a worker thread; a one-shot worker runs at most one handler.
  class Worker {
  public:
    Worker(std::shared_ptr<ApplicationQueueState> state, bool one_shot)
        : m_state(std::move(state)), m_one_shot(one_shot) {}

    void operator()();

  private:
    RequestRecord* take(std::list<RequestRecord*>& list);
    void run_handler(RequestRecord* rec);

    std::shared_ptr<ApplicationQueueState> m_state;
    bool m_one_shot;
  };

  /// Starts `worker_count` fixed workers; a count below 1 is refused (CONFIG_BAD_VALUE).
  ApplicationQueue(int worker_count, bool dynamic_threads = true);

  /// Stops and joins the queue unless it was joined; handlers still queued are deleted unrun.
  virtual ~ApplicationQueue();

  ApplicationQueue(const ApplicationQueue&) = delete;
  ApplicationQueue& operator=(const ApplicationQueue&) = delete;

  /// Takes ownership of `app_handler` and queues it. Never waits for a worker.
  void add(ApplicationHandler* app_handler) override;

  void add_unlocked(ApplicationHandler* app_handler) override { add(app_handler); }

  /// Workers finish the handler in hand and end; queued handlers are not run.
  void shutdown();

  /// Waits for every fixed worker to end. Must not be called from a worker.
  void join();

  /// Workers waiting for work (not running a handler).
  size_t idle_workers();

  /// One-shot workers started and not yet ended.
  size_t one_shot_workers();

private:
  std::shared_ptr<ApplicationQueueState> m_state;
  boost::thread_group m_threads;
  std::vector<boost::thread::native_handle_type> m_thread_ids;
  bool m_joined = false;
  bool m_dynamic_threads;
};

typedef std::shared_ptr<ApplicationQueue> ApplicationQueuePtr;

} // namespace Cindral
