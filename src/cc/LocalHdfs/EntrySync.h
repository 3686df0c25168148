#pragma once

#include "LocalHdfs/FileDescriptor.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <sys/types.h>

namespace Cindral::LocalHdfs {

/// The directory entries that a file's open made and that the file's first flush makes durable:
/// the file's own, in the directory it was made in, and those of the directories made on the way
/// to it, each in the directory above. It keeps a descriptor of the file's directory and reaches
/// the directories above through "..", so that the entries are found wherever a rename has moved
/// the file's directory or one above it since, and no old path is needed.
///
/// Such descriptors are kept for a bounded number of files at once (keep_limit): past it, the
/// entries of a new file are made durable at once, and nothing is kept for them.
class EntrySync {
public:
  /// Identifies the root, above which no directory is synced.
  struct Root {
    dev_t device = 0;
    ino_t inode = 0;
  };

  /// Prepares the sync of `levels` directories (at least one): the one `dir` refers to (a
  /// descriptor of any kind) and the `levels` - 1 above it, none above `root`. `pending`
  /// receives what syncs them at the file's first flush; when keep_limit() descriptors are kept
  /// already, they are synced now instead and `pending` is left empty. 0, or -1 with `errno`.
  static int prepare(int dir, size_t levels, const Root& root, std::unique_ptr<EntrySync>& pending);

  EntrySync(const EntrySync&) = delete;
  EntrySync& operator=(const EntrySync&) = delete;
  ~EntrySync();

  /// Makes the entries durable: 0, or -1 with `errno` (a later call tries again).
  int sync() const;

  /// The most directory descriptors kept for later syncs at once, in the whole process: a
  /// sixteenth of its descriptor limit.
  static size_t keep_limit();

private:
  EntrySync(int dir, size_t levels, const Root& root)
      : m_dir(dir), m_levels(levels), m_root(root) {}

  /// Syncs `dir`, then the directories above it, until `levels` are synced, the root is, or
  /// one has been removed (nothing above it leads to the file any more).
  static int sync_from(int dir, size_t levels, const Root& root);

  FileDescriptor m_dir;
  const size_t m_levels;
  const Root m_root;

  /// The descriptors kept by all objects of the process.
  static std::atomic<size_t> ms_kept;
};

} // namespace Cindral::LocalHdfs
