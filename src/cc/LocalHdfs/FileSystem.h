#pragma once

#include "LocalHdfs/EntrySync.h"
#include "LocalHdfs/FileDescriptor.h"
#include "LocalHdfs/NamespacePath.h"
#include "LocalHdfs/OpenFile.h"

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

  /// Takes over `root`, a descriptor of the root directory.
  explicit FileSystem(int root);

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
  /// receives the index of every name whose directory this call created, shallowest first;
  /// `last`, when given, a descriptor (O_PATH) of the last directory, the root when `count` is 0.
  int make_directories(const NamespacePath& path, size_t count, std::vector<size_t>& made,
                       FileDescriptor* last = nullptr) const;

  /// Removes again, deepest first, the directories that make_directories made, as far as they
  /// are still empty; leaves `errno` as it was.
  void remove_directories(const NamespacePath& path, const std::vector<size_t>& made) const;

  /// Opens the regular file `name` below the directory `dir` with `open_flags` for `mode`. For a
  /// file made or truncated, `dir` is the file's directory and `name` its last name, and the
  /// entries of the directories made on the way to it lie in the `made_above` directories above
  /// `dir`. The first flush of a file that the open created or truncated makes its entry
  /// durable, and those of the directories made.
  OpenFile* open_regular(int dir, const std::string& name, int open_flags, OpenFile::Mode mode,
                         size_t made_above = 0) const;

  /// Opens `name` below `dir` with `open_flags`; with O_CREAT, `created` tells whether this call
  /// made the file.
  static int open_or_create(int dir, const std::string& name, int open_flags, bool& created);

  FileDescriptor m_root;
  EntrySync::Root m_root_id;
};

} // namespace Cindral::LocalHdfs
