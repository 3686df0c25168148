#pragma once

#include <chrono>
#include <thread>

namespace Cindral {

/// Waits until `done` holds, for a condition that nothing announces (another thread's state as
/// the system reports it, a count read under someone else's lock): tests it again after each
/// yield of the processor. False when `limit` passes first.
template <typename Pred, typename Rep, typename Period>
bool wait_until(Pred&& done, std::chrono::duration<Rep, Period> limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::yield();
  }
  return true;
}

} // namespace Cindral
