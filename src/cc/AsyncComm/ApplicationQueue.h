#pragma once

#include "AsyncComm/ApplicationHandler.h"
#include "AsyncComm/ApplicationQueueInterface.h"

#include <boost/thread/thread.hpp>

#include <cstddef>
#include <memory>
#include <vector>

namespace Cindral {

/// A pool of worker threads that run application handlers.
///
/// Urgent handlers go before all others; within the urgent and within the normal handlers the
/// oldest runnable one goes first. Handlers whose events share a non-zero group id run one at a
/// time, the urgent ones among them first and otherwise in the order they were added; a handler
/// whose group is busy is passed over, so later handlers of other groups overtake it. With dynamic
/// threads on, an urgent handler that finds no idle worker starts a one-shot worker of its own, at
/// most as many at once as there are fixed workers.
///
/// Taking work costs O(log groups): ungrouped handlers wait in a FIFO, each group keeps its own
/// FIFO, and the groups that may run are ordered by the age of their oldest handler. A worker that
/// runs out of work spins briefly before it parks; an idle worker is woken through a wake-up of its
/// own, the most recently parked first, so a burst is served by warm threads while the others
/// sleep.
class ApplicationQueue : public ApplicationQueueInterface {
public:
  class ApplicationQueueState;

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
