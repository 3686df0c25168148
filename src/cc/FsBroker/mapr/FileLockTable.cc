#include "FsBroker/mapr/FileLockTable.h"

namespace Cindral::FsBroker {

FileLockTable::LockPtr FileLockTable::get(const String& key) {
  std::lock_guard<std::mutex> guard(m_state->mutex);
  std::weak_ptr<std::mutex>& entry = m_state->locks[key];
  if (LockPtr lock = entry.lock())
    return lock;
  std::weak_ptr<State> table = m_state;
  LockPtr lock(new std::mutex, [table, key](std::mutex* mutex) {
    if (auto state = table.lock()) {
      std::lock_guard<std::mutex> guard(state->mutex);
      auto it = state->locks.find(key);
      // A holder that came after this lock died has an entry of its own.
      if (it != state->locks.end() && it->second.expired())
        state->locks.erase(it);
    }
    delete mutex;
  });
  entry = lock;
  return lock;
}

size_t FileLockTable::size() const {
  std::lock_guard<std::mutex> guard(m_state->mutex);
  return m_state->locks.size();
}

} // namespace Cindral::FsBroker
