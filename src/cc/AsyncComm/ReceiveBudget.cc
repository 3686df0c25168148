#include "AsyncComm/ReceiveBudget.h"

namespace Cindral {

size_t ReceiveBudget::ms_limit = 256u << 20;
std::atomic<size_t> ReceiveBudget::ms_reserved{0};
std::atomic<size_t> ReceiveBudget::ms_held{0};
std::mutex ReceiveBudget::ms_mutex;
std::atomic<bool> ReceiveBudget::ms_has_waiters{false};
std::vector<std::weak_ptr<FlowControl>> ReceiveBudget::ms_waiters;

bool ReceiveBudget::try_reserve(size_t len) {
  size_t reserved = ms_reserved.load();
  do {
    if (reserved != 0 && reserved + len > ms_limit)
      return false;
  } while (!ms_reserved.compare_exchange_weak(reserved, reserved + len));
  return true;
}

// A waiter stores ms_has_waiters, then loads ms_reserved (try_reserve); release() changes
// ms_reserved, then loads ms_has_waiters. Both sequentially consistent, so that at least one of
// them sees the other's change and no waiter sleeps with room free.
bool ReceiveBudget::reserve(size_t len, size_t held, const FlowControlPtr& waiter) {
  if (!try_reserve(len)) {
    if (!waiter)
      return false;
    {
      std::lock_guard<std::mutex> lock(ms_mutex);
      ms_waiters.push_back(waiter);
      ms_has_waiters = true;
    }
    // Room given back before the waiter was seen must not be missed: look once more.
    if (!try_reserve(len))
      return false;
  }
  ms_held -= held;
  return true;
}

void ReceiveBudget::hold(size_t bytes) {
  ms_held += bytes;
}

void ReceiveBudget::release(size_t bytes, bool reserved) {
  if (!reserved) {
    ms_held -= bytes;
    return;
  }
  ms_reserved -= bytes;
  if (!ms_has_waiters.load())
    return;
  std::vector<std::weak_ptr<FlowControl>> waiters;
  {
    std::lock_guard<std::mutex> lock(ms_mutex);
    waiters.swap(ms_waiters);
    ms_has_waiters = false;
  }
  // Every waiter tries again; those that still find no room wait anew.
  for (auto& weak : waiters)
    if (FlowControlPtr flow = weak.lock())
      flow->wake_owner();
}

size_t ReceiveBudget::used() {
  return ms_reserved.load() + ms_held.load();
}

} // namespace Cindral
