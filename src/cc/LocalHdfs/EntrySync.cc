/*
 * Makes new directory entries durable by calling fsync on the directory that holds them and on
 * those above it. prepare either stores a descriptor for a later sync() or, once the process-wide
 * count is used up, syncs at once. Both routes end in sync_from.
 */
#include "LocalHdfs/EntrySync.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Cindral::LocalHdfs {

std::atomic<size_t> EntrySync::ms_kept{0};

int EntrySync::prepare(int dir, size_t levels, const Root& root,
                       std::unique_ptr<EntrySync>& pending) {
  pending.reset();
  // The descriptor the walk gave may not be one that fsync takes.
  FileDescriptor readable(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable.valid())
    return -1;
  // The slot is claimed before the check, so concurrent calls cannot pass the limit together: with
  // a limit of 64, the caller that reads 63 keeps its descriptor and the next one gives its slot
  // back.
  if (ms_kept.fetch_add(1) >= keep_limit()) {
    --ms_kept;
    return sync_from(readable.get(), levels, root);
  }
  try {
    pending.reset(new EntrySync(readable.get(), levels, root));
  } catch (...) {
    // No destructor runs when the allocation throws, so the slot is returned here.
    --ms_kept;
    throw;
  }
  readable.release();
  return 0;
}

EntrySync::~EntrySync() {
  --ms_kept;
}

int EntrySync::sync() const {
  return sync_from(m_dir.get(), m_levels, m_root);
}

size_t EntrySync::keep_limit() {
  struct rlimit limit {};
  size_t descriptors = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? static_cast<size_t>(limit.rlim_cur)
                           : size_t{1} << 20;
  return std::max<size_t>(descriptors / 16, 1);
}

int EntrySync::sync_from(int dir, size_t levels, const Root& root) {
  FileDescriptor above;
  for (size_t level = 1;; ++level) {
    if (::fsync(dir) < 0)
      return -1;
    if (level == levels)
      return 0;
    struct stat status;
    if (::fstat(dir, &status) < 0)
      return -1;
    if ((status.st_dev == root.device && status.st_ino == root.inode) || status.st_nlink == 0)
      return 0;
    int parent = ::openat(dir, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
      return -1;
    above.reset(parent);
    dir = parent;
  }
}

} // namespace Cindral::LocalHdfs
