#include "AsyncComm/ApplicationQueue.h"

#include "Common/Exception.h"
#include "Common/Logger.h"

#include <exception>

namespace Cindral {

namespace {

typedef ApplicationQueue::ApplicationQueueState State;
typedef ApplicationQueue::RequestRecord RequestRecord;

/// Ends the run of a record's group: the group is free again and loses the record from its count;
/// the group state goes with its last record. Called with the state's mutex held.
void release_group(State& state, RequestRecord* rec) {
  ApplicationQueue::GroupState* group = rec->group_state;
  if (group == nullptr)
    return;
  group->running = false;
  if (--group->outstanding == 0) {
    state.group_state_map.erase(group->group_id);
    delete group;
  } else {
    // The group's next entry may be waiting behind it while every other worker sleeps.
    state.cond.notify_one();
  }
}

/// Deletes a record that will not run, with its handler. Its group (busy or not) only loses the
/// record from its count. Called with the state's mutex held.
void drop_record(State& state, RequestRecord* rec) {
  ApplicationQueue::GroupState* group = rec->group_state;
  if (group && --group->outstanding == 0) {
    state.group_state_map.erase(group->group_id);
    delete group;
  }
  delete rec->handler;
  delete rec;
}

bool work_present(const State& state) {
  return !state.urgent_queue.empty() || (!state.paused && !state.queue.empty());
}

} // namespace

ApplicationQueue::ApplicationQueue(int worker_count, bool dynamic_threads)
    : m_state(std::make_shared<ApplicationQueueState>()), m_dynamic_threads(dynamic_threads) {
  if (worker_count < 1)
    CINDRAL_THROWF(Error::CONFIG_BAD_VALUE, "Application queue needs at least one worker, got %d",
                   worker_count);
  m_state->threads_total = worker_count;
  try {
    for (int i = 0; i < worker_count; ++i) {
      boost::thread* thread = m_threads.create_thread(Worker(m_state, false));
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
  // One-shot workers may still be running; they share the state, so drop the queued records
  // through the same group bookkeeping.
  boost::lock_guard<boost::mutex> lock(m_state->mutex);
  for (auto* list : {&m_state->urgent_queue, &m_state->queue}) {
    for (RequestRecord* rec : *list)
      drop_record(*m_state, rec);
    list->clear();
  }
}

void ApplicationQueue::add(ApplicationHandler* app_handler) {
  RequestRecord* rec = new RequestRecord;
  rec->handler = app_handler;
  uint64_t group_id = app_handler->get_group_id();

  boost::lock_guard<boost::mutex> lock(m_state->mutex);
  if (group_id != 0) {
    GroupState*& group = m_state->group_state_map[group_id];
    if (group == nullptr) {
      group = new GroupState;
      group->group_id = group_id;
    }
    ++group->outstanding;
    rec->group_state = group;
  }

  if (app_handler->is_urgent()) {
    m_state->urgent_queue.push_back(rec);
    if (m_dynamic_threads && m_state->threads_available == 0 &&
        m_state->one_shot_workers < m_state->threads_total) {
      ++m_state->one_shot_workers;
      try {
        boost::thread(Worker(m_state, true)).detach();
      } catch (const std::exception& e) {
        // The request stays queued for the next free worker.
        --m_state->one_shot_workers;
        CINDRAL_ERRORF("Unable to start a one-shot worker thread: %s", e.what());
      }
    }
  } else {
    m_state->queue.push_back(rec);
  }
  m_state->cond.notify_one();
}

void ApplicationQueue::shutdown() {
  boost::lock_guard<boost::mutex> lock(m_state->mutex);
  m_state->shutdown = true;
  m_state->cond.notify_all();
}

void ApplicationQueue::join() {
  if (!m_joined) {
    m_threads.join_all();
    m_joined = true;
  }
}

size_t ApplicationQueue::idle_workers() {
  boost::lock_guard<boost::mutex> lock(m_state->mutex);
  return m_state->threads_available;
}

size_t ApplicationQueue::one_shot_workers() {
  boost::lock_guard<boost::mutex> lock(m_state->mutex);
  return m_state->one_shot_workers;
}

ApplicationQueue::RequestRecord* ApplicationQueue::Worker::take(std::list<RequestRecord*>& list) {
  for (auto iter = list.begin(); iter != list.end();) {
    RequestRecord* rec = *iter;
    if (rec->group_state == nullptr || !rec->group_state->running) {
      if (rec->group_state)
        rec->group_state->running = true;
      list.erase(iter);
      return rec;
    }
    if (rec->handler->is_expired()) {
      // Its group is busy and it has waited too long: dropped without a response.
      iter = list.erase(iter);
      drop_record(*m_state, rec);
      continue;
    }
    ++iter;
  }
  return nullptr;
}

void ApplicationQueue::Worker::run_handler(RequestRecord* rec) {
  try {
    rec->handler->run();
  } catch (const Exception& e) {
    CINDRAL_ERRORF("Application handler failed: %s - %s", e.what(), Error::get_text(e.code()));
  } catch (const std::exception& e) {
    CINDRAL_ERRORF("Application handler failed: %s", e.what());
  } catch (...) {
    CINDRAL_ERROR("Application handler failed with an unknown exception");
  }
}

void ApplicationQueue::Worker::operator()() {
  State& state = *m_state;
  boost::unique_lock<boost::mutex> lock(state.mutex);
  while (true) {
    ++state.threads_available;

    while (!work_present(state) && !state.shutdown && !m_one_shot) {
      if (state.threads_available == state.threads_total)
        state.quiesce_cond.notify_all();
      state.cond.wait(lock);
    }

    RequestRecord* rec = nullptr;
    if (!state.shutdown) {
      rec = take(state.urgent_queue);
      if (rec == nullptr && !state.paused)
        rec = take(state.queue);
    }

    if (rec == nullptr) {
      // Nothing runnable: only entries of busy groups, or stopping. A fixed worker waits once
      // before looking again.
      if (!m_one_shot && !state.shutdown)
        state.cond.wait(lock);
      --state.threads_available;
      if (m_one_shot || state.shutdown)
        break;
      continue;
    }

    --state.threads_available;
    lock.unlock();
    run_handler(rec);
    lock.lock();
    release_group(state, rec);
    lock.unlock();
    delete rec->handler;
    delete rec;
    lock.lock();
    if (m_one_shot)
      break;
  }
  if (m_one_shot)
    --state.one_shot_workers;
}

} // namespace Cindral
