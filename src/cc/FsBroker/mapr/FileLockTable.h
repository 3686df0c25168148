#pragma once

#include "Common/String.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace Cindral::FsBroker {

/// One mutex per file, named by its normalised path: whoever asks for the lock of a file while
/// another holder still has it gets the same mutex, so that every open descriptor of the file
/// shares it. The entry goes with its last holder.
class FileLockTable {
public:
  using LockPtr = std::shared_ptr<std::mutex>;

  FileLockTable() : m_state(std::make_shared<State>()) {}
  FileLockTable(const FileLockTable&) = delete;
  FileLockTable& operator=(const FileLockTable&) = delete;

  /// The lock of the file named `key`.
  LockPtr get(const String& key);

  /// The number of files that have a lock now.
  size_t size() const;

private:
  struct State {
    std::mutex mutex;
    std::unordered_map<String, std::weak_ptr<std::mutex>> locks;
  };

  // Shared with the locks handed out, which take their entries away when they go, even after
  // the table.
  std::shared_ptr<State> m_state;
};

} // namespace Cindral::FsBroker
