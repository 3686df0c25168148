#include "AsyncComm/ReceiveBudget.h"

namespace Cindral {

size_t ReceiveBudget::ms_limit = 256u << 20;
std::mutex ReceiveBudget::ms_mutex;
size_t ReceiveBudget::ms_reserved = 0;
size_t ReceiveBudget::ms_held = 0;
std::vector<std::weak_ptr<FlowControl>> ReceiveBudget::ms_waiters;

bool ReceiveBudget::reserve(size_t len, size_t held, const FlowControlPtr& waiter) {
  std::lock_guard<std::mutex> lock(ms_mutex);
  if (ms_reserved != 0 && ms_reserved + len > ms_limit) {
    if (waiter)
      ms_waiters.push_back(waiter);
    return false;
  }
  ms_reserved += len;
  ms_held -= held;
  return true;
}

void ReceiveBudget::hold(size_t bytes) {
  std::lock_guard<std::mutex> lock(ms_mutex);
  ms_held += bytes;
}

void ReceiveBudget::release(size_t bytes, bool reserved) {
  std::vector<std::weak_ptr<FlowControl>> waiters;
  {
    std::lock_guard<std::mutex> lock(ms_mutex);
    (reserved ? ms_reserved : ms_held) -= bytes;
    if (reserved)
      waiters.swap(ms_waiters);
  }
  // Every waiter tries again; those that still find no room wait anew.
  for (auto& weak : waiters)
    if (FlowControlPtr flow = weak.lock())
      flow->wake_owner();
}

size_t ReceiveBudget::used() {
  std::lock_guard<std::mutex> lock(ms_mutex);
  return ms_reserved + ms_held;
}

} // namespace Cindral
