#pragma once

#include <chrono>
#include <thread>

namespace Cindral::FsBroker::Test {

/// Polls `done` every few milliseconds until it holds or `timeout_ms` has passed; true when it
/// held. Only for conditions of another process, which no latch of ours can signal.
template <typename Pred>
bool eventually(Pred done, int timeout_ms = 30000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (done())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

} // namespace Cindral::FsBroker::Test
