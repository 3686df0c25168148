#include "FsBroker/mapr/FileLockTable.h"

#include <utility>
#include <vector>

namespace Cindral::FsBroker {

FileLockTable::LockPtr FileLockTable::get(const String& key) {
  std::lock_guard<std::mutex> guard(m_state->mutex);
  Entry& entry = m_state->locks[key];
  if (LockPtr lock = entry.lock.lock())
    return lock;
  // An entry whose lock has just died but whose last holder has not taken it away yet is
  // replaced; that holder then finds the entry another node's and leaves it.
  std::weak_ptr<State> table = m_state;
  Node* node = new Node(key);
  LockPtr lock(&node->mutex, [table, node](std::mutex*) {
    if (auto state = table.lock()) {
      std::lock_guard<std::mutex> guard(state->mutex);
      // The entry is looked up under the name the node has now, which a rename may have
      // changed; one of another node is left alone.
      auto it = state->locks.find(node->key);
      if (it != state->locks.end() && it->second.node == node)
        state->locks.erase(it);
    }
    delete node;
  });
  // Nothing that can throw comes after the lock was made: dropped here, it would wait for the
  // table's mutex, which this thread holds.
  entry = Entry{node, lock};
  return lock;
}

void FileLockTable::rename(const String& from, const String& to) {
  String below = from + "/";
  std::lock_guard<std::mutex> guard(m_state->mutex);
  // All moved entries leave before any arrives, so that none lands on one still to be moved.
  std::vector<std::pair<String, Entry>> moved;
  for (auto it = m_state->locks.begin(); it != m_state->locks.end();) {
    const String& key = it->first;
    if (key == from || key.starts_with(below)) {
      moved.emplace_back(key, std::move(it->second));
      it = m_state->locks.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [key, entry] : moved) {
    // An entry with no node is what a look-up that failed to make its lock left.
    if (entry.node == nullptr)
      continue;
    String renamed = to + key.substr(from.size());
    entry.node->key = renamed;
    m_state->locks.insert_or_assign(std::move(renamed), std::move(entry));
  }
}

size_t FileLockTable::size() const {
  std::lock_guard<std::mutex> guard(m_state->mutex);
  return m_state->locks.size();
}

} // namespace Cindral::FsBroker
