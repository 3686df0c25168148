#pragma once

#include "LocalHdfs/FileDescriptor.h"
#include "LocalHdfs/NamespacePath.h"
#include "LocalHdfs/OpenFile.h"

#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace Cindral::LocalHdfs {

/// The file system below one root directory of the host. Namespace paths are reduced by name
/// (NamespacePath) and resolved from the root's descriptor with openat2(2), beneath the root and
/// without following any symbolic link, so that no path, however it is spelt and whatever links
/// were planted in the tree, leads outside the root. Every call returns -1 (or NULL) with `errno`
/// set on failure. The object does not change after construction, so any number of threads may
/// use it at once.
class FileSystem {
public:
  /// One described path: its absolute namespace path and its status (of the link itself, for a
  /// symbolic link).
  struct Entry {
    std::string name;
    struct stat status;
  };

  /// Opens the root named by `host` (an absolute directory, a "file://" URI of one, or "default"
  /// for fs/local below the working directory), creating it when missing.
  static FileSystem* connect(const char* host);

  explicit FileSystem(int root) : m_root(std::make_shared<FileDescriptor>(root)) {}

  /// Opens a file: O_RDONLY reads, O_WRONLY creates or truncates, O_WRONLY|O_APPEND appends, to
  /// a file it creates too unless `append_creates` is false (ENOENT then).
  OpenFile* open_file(const char* path, int flags, bool append_creates = true) const;

  int exists(const char* path) const;
  int describe(const char* path, Entry& entry) const;

  /// Lists a directory sorted by name, without "." and "..".
  int list(const char* path, std::vector<Entry>& entries) const;

  /// Creates a directory and its missing parents.
  int create_directory(const char* path) const;

  /// Removes a file or an empty directory; never the root.
  int remove(const char* path) const;

  int rename(const char* from, const char* to) const;

private:
  /// Parses `text` into `path`; -1 with `errno` when it is not a valid namespace path.
  static int parse(const char* text, NamespacePath& path);

  /// Opens `relative` below the directory `dir`, never leaving it and following no link.
  static int open_beneath(int dir, const std::string& relative, int flags, mode_t mode = 0);

  /// Opens the directory that holds the last name of `path` (not the root) for *at calls.
  int open_parent(const NamespacePath& path) const;

  /// Creates the directories named by the first `count` names of `path`, where missing. `made`
  /// receives the index of every name whose directory this call created, shallowest first.
  int make_directories(const NamespacePath& path, size_t count, std::vector<size_t>& made) const;

  /// Removes again, deepest first, the directories that make_directories made, as far as they
  /// are still empty; leaves `errno` as it was.
  void remove_directories(const NamespacePath& path, const std::vector<size_t>& made) const;

  /// Opens the regular file `path` with `open_flags` for `mode`; the directories above it exist,
  /// and those whose indexes `made` holds were made for it. The first flush of a file that the
  /// open created or truncated makes its entry durable, and those of the directories made.
  OpenFile* open_regular(const NamespacePath& path, int open_flags, OpenFile::Mode mode,
                         const std::vector<size_t>& made = {}) const;

  /// Opens `path` with `open_flags`; with O_CREAT, `created` tells whether this call made the
  /// file.
  int open_or_create(const NamespacePath& path, int open_flags, bool& created) const;

  // Shared with the open files that are still to make their entries durable, which may outlive
  // the connection.
  std::shared_ptr<const FileDescriptor> m_root;
};

} // namespace Cindral::LocalHdfs
