#pragma once

#include "Common/String.h"

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace Cindral::FsBroker {

/// One mutex per file, named by its normalised path: whoever asks for the lock of a file while
/// another holder still has it gets the same mutex, so that every open descriptor of the file
/// shares it. The entry goes with its last holder.
///
/// The cluster client tells nothing of a file but its name, so the lock follows the file by name:
/// a rename moves the entries of the renamed path and of every path below it to the new name.
/// Sharing one mutex between two files only serialises them; two mutexes for one file would let
/// their holders interleave, which is what the table is there to prevent.
class FileLockTable {
public:
  using LockPtr = std::shared_ptr<std::mutex>;

  FileLockTable() : m_state(std::make_shared<State>()) {}
  FileLockTable(const FileLockTable&) = delete;
  FileLockTable& operator=(const FileLockTable&) = delete;

  /// The lock of the file named `key`.
  LockPtr get(const String& key);

  /// Moves the locks of `from` and of every path below it ("from/...") to `to` and the same path
  /// below `to`, after the file or directory `from` was renamed to `to`. Both are normalised and
  /// neither is the top of the namespace. A lock that sat at a destination belonged to the file
  /// that the rename replaced, or to nothing alive: its holders keep it, but the name is the
  /// moved lock's.
  void rename(const String& from, const String& to);

  /// The number of files that have a lock now.
  size_t size() const;

  /// Orders a rename against the look-ups that open a file by name. Without it, a look-up of the
  /// new name made between the cluster's rename and the moving of the locks would find no entry
  /// and start a second lock for the file; and a look-up made before the rename, whose file is
  /// opened after it, would hold the lock of what was there before. Whoever looks a lock up and
  /// then opens the file under that name holds it shared across both; a rename holds it
  /// exclusively across the cluster's rename and rename() above.
  std::shared_mutex& namespace_lock() { return m_namespace_lock; }

private:
  /// A mutex handed out, with the name it is filed under now.
  struct Node {
    explicit Node(const String& key) : key(key) {}
    std::mutex mutex;
    String key; // guarded by State::mutex
  };

  struct Entry {
    Node* node = nullptr;
    std::weak_ptr<std::mutex> lock;
  };

  struct State {
    std::mutex mutex;
    std::unordered_map<String, Entry> locks;
  };

  // Shared with the locks handed out, which take their entries away when they go, even after
  // the table.
  std::shared_ptr<State> m_state;
  std::shared_mutex m_namespace_lock;
};

} // namespace Cindral::FsBroker
