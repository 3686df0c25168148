#pragma once

#include <chrono>
#include <thread>

namespace Cindral {

/// Waits until `done` holds, for a condition that nothing announces (another thread's or
/// process's state as the system reports it, a count read under someone else's lock): tests it
/// again after each yield of the processor for the first millisecond, then every millisecond.
/// False when `limit` passes first.
template <typename Pred, typename Rep, typename Period>
bool wait_until(Pred&& done, std::chrono::duration<Rep, Period> limit) {
  auto start = std::chrono::steady_clock::now();
  auto deadline = start + limit;
  while (!done()) {
    auto now = std::chrono::steady_clock::now();
    if (now > deadline)
      return false;
    if (now - start < std::chrono::milliseconds(1))
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

} // namespace Cindral
