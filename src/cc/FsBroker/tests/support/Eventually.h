#pragma once

#include "Common/tests/WaitUntil.h"

#include <chrono>
#include <utility>

namespace Cindral::FsBroker::Test {

/// Waits until `done` holds, for at most `timeout_ms` (see wait_until); true when it held. Only
/// for conditions of another process, which no latch of ours can signal.
template <typename Pred>
bool eventually(Pred&& done, int timeout_ms = 30000) {
  return wait_until(std::forward<Pred>(done), std::chrono::milliseconds(timeout_ms));
}

} // namespace Cindral::FsBroker::Test
