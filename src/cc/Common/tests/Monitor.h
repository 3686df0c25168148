#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Cindral {

/// Guards state that some threads change while others wait for it to reach a condition: every
/// change is made under the lock and wakes the waiters, which test their condition again under
/// the lock, so no change between a test and the wait goes unseen.
class Monitor {
public:
  /// Runs `change` under the lock, then wakes every waiter.
  template <typename Change>
  void change(Change&& change) {
    std::lock_guard<std::mutex> lock(m_mutex);
    change();
    m_cond.notify_all();
  }

  /// What `read` returns, run under the lock.
  template <typename Read>
  auto read(Read&& read) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return read();
  }

  /// Waits until `done`, tested under the lock, holds; false when `limit` passes first.
  template <typename Pred, typename Rep, typename Period>
  bool wait(Pred&& done, std::chrono::duration<Rep, Period> limit) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, limit, done);
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
};

} // namespace Cindral
