/*
 * Serves file and directory operations below one root descriptor. Each public call that takes a
 * path first reduces it with parse, then reaches the target through open_beneath, often by opening
 * the parent directory and acting on the last name there. Opens for writing and directory creation
 * share make_directories, which records what it made so that remove_directories can undo it after
 * a failure. Errors travel in errno, so the cleanup steps save and restore it around their own
 * system calls.
 */
#include "LocalHdfs/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <memory>
#include <sys/syscall.h>
#include <unistd.h>

namespace Cindral::LocalHdfs {

namespace {

/// How often an open that the kernel asks to retry (EAGAIN) is tried again.
constexpr int OPEN_ATTEMPTS = 8;

/// How often a write open or a directory creation whose directories vanished on the way is tried.
constexpr int MAKE_ATTEMPTS = 8;

// Closing the stream closes its descriptor too. Keeping errno lets list return -1 from the middle
// of a scan with the error that stopped it.
struct DirectoryCloser {
  void operator()(DIR* dir) const {
    int saved = errno;
    ::closedir(dir);
    errno = saved;
  }
};

int fail(int error) {
  errno = error;
  return -1;
}

} // namespace

FileSystem* FileSystem::connect(const char* host) {
  if (host == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  std::string dir = host;
  if (dir == "default") {
    dir = "fs/local";
  } else {
    if (dir.starts_with("file://"))
      dir.erase(0, 7);
    if (dir.empty() || dir[0] != '/') {
      errno = EINVAL;
      return nullptr;
    }
  }
  // The root is the operator's choice, so its own path is taken as it stands, links included.
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    // Each pass creates one longer prefix: "/a/b" gives "/a", then "/a/b". The search starts at
    // index 1 so that the leading slash does not yield an empty prefix. EEXIST is also reported
    // for a plain file, which the O_DIRECTORY open after the loop then rejects.
    std::string prefix = dir.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0777) < 0 && errno != EEXIST)
      return nullptr;
    if (slash == std::string::npos)
      break;
  }
  FileDescriptor root(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid())
    return nullptr;
  return new FileSystem(root.release());
}

FileSystem::FileSystem(int root) : m_root(root) {
  struct stat status;
  if (::fstat(root, &status) == 0)
    m_root_id = {status.st_dev, status.st_ino};
}

OpenFile* FileSystem::open_file(const char* text, int flags, bool append_creates) const {
  NamespacePath path;
  if (parse(text, path) < 0)
    return nullptr;
  // O_NONBLOCK keeps a planted FIFO from blocking the open; only regular files are accepted.
  int open_flags = O_NOCTTY | O_NONBLOCK;
  switch (flags & O_ACCMODE) {
  case O_RDONLY:
    return open_regular(m_root.get(), path.relative(), open_flags | O_RDONLY, OpenFile::Mode::READ);
  case O_WRONLY:
    break;
  default:
    fail(EINVAL);
    return nullptr;
  }
  if (path.is_root()) {
    fail(EISDIR);
    return nullptr;
  }
  OpenFile::Mode mode = (flags & O_APPEND) ? OpenFile::Mode::APPEND : OpenFile::Mode::WRITE;
  open_flags |= O_WRONLY | (mode == OpenFile::Mode::APPEND ? O_APPEND : O_TRUNC);
  if (mode == OpenFile::Mode::WRITE || append_creates)
    open_flags |= O_CREAT;
  else
    return open_regular(m_root.get(), path.relative(), open_flags, mode);
  // A failed write open takes away the directories it made. A directory that vanishes on the
  // way, taken away by another call that failed, is made again.
  size_t depth = path.names().size() - 1;
  // Only the directories before the last name are made here; the last name is the file itself.
  for (int attempt = 1;; ++attempt) {
    std::vector<size_t> made;
    FileDescriptor dir;
    OpenFile* file = nullptr;
    // For "/a/b/c/f" with only "/a" present, depth is 3 and made is {1, 2}, so made_above is 3 - 1
    // = 2. The later sync then covers c, b and a, which hold the new entries of f, c and b.
    try {
      // The file is made in the very directory the walk made or found.
      if (make_directories(path, depth, made, &dir) == 0)
        file = open_regular(dir.get(), path.leaf(), open_flags, mode,
                            made.empty() ? 0 : depth - made.front());
    } catch (...) {
      remove_directories(path, made);
      throw;
    }
    if (file != nullptr)
      return file;
    // This leaves errno alone, so the test below still sees why the open failed. ENOENT means that
    // a directory vanished during the attempt; other errors are final.
    remove_directories(path, made);
    if (errno != ENOENT || attempt == MAKE_ATTEMPTS)
      return nullptr;
  }
}

OpenFile* FileSystem::open_regular(int dir, const std::string& name, int open_flags,
                                   OpenFile::Mode mode, size_t made_above) const {
  bool created = false;
  FileDescriptor fd(open_or_create(dir, name, open_flags, created));
  if (!fd.valid())
    return nullptr;
  // A file this open made goes again when the open fails after all.
  auto undo = [&] {
    if (created) {
      int saved = errno;
      ::unlinkat(dir, name.c_str(), 0);
      errno = saved;
    }
    return nullptr;
  };
  struct stat status;
  if (::fstat(fd.get(), &status) < 0)
    return undo();
  if (!S_ISREG(status.st_mode)) {
    fail(S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    return undo();
  }
  // F_SETFL replaces the status flags, so this drops the O_NONBLOCK that was needed only for the
  // open and keeps O_APPEND where it was asked for.
  if (::fcntl(fd.get(), F_SETFL, open_flags & O_APPEND) < 0)
    return undo();
  // After an append open the descriptor's offset is 0 until the first write; the next byte lands
  // at the end of the file.
  if (mode == OpenFile::Mode::APPEND && ::lseek(fd.get(), 0, SEEK_END) < 0)
    return undo();

  try {
    // The entries that must reach the disk with the file's data: the file's own when it is new
    // or was truncated, and those of the directories made for it.
    std::unique_ptr<EntrySync> entries;
    // An append to an existing file in directories that were already there needs no entry sync.
    // made_above counts on its own because another call may create the file inside a directory
    // this call has just made. When prepare syncs at once, entries stays empty and the open goes
    // on.
    if ((created || mode == OpenFile::Mode::WRITE || made_above > 0) &&
        EntrySync::prepare(dir, made_above + 1, m_root_id, entries) < 0)
      return undo();
    return new OpenFile(fd.release(), mode, std::move(entries));
  } catch (...) {
    undo();
    throw;
  }
}

int FileSystem::open_or_create(int dir, const std::string& name, int open_flags, bool& created) {
  created = false;
  for (int attempt = 1;; ++attempt) {
    // Opening without O_CREAT first, and then with O_EXCL, shows exactly which call made the file;
    // O_CREAT alone would succeed either way. The undo in open_regular relies on this to avoid
    // deleting a file that already existed.
    int fd = open_beneath(dir, name, open_flags & ~O_CREAT);
    if (fd >= 0 || !(open_flags & O_CREAT) || errno != ENOENT)
      return fd;
    fd = open_beneath(dir, name, open_flags | O_EXCL, 0666);
    if (fd >= 0) {
      created = true;
      return fd;
    }
    // Made by another call in between: open what it made.
    if (errno != EEXIST || attempt == OPEN_ATTEMPTS)
      return -1;
  }
}

int FileSystem::exists(const char* text) const {
  Entry entry;
  return describe(text, entry);
}

int FileSystem::describe(const char* text, Entry& entry) const {
  NamespacePath path;
  if (parse(text, path) < 0)
    return -1;
  entry.name = path.absolute();
  if (path.is_root())
    return ::fstat(m_root.get(), &entry.status) < 0 ? -1 : 0;
  FileDescriptor parent(open_parent(path));
  if (!parent.valid())
    return -1;
  // The lookup does not follow a link in the last name, so a symbolic link is described itself
  // even though opening it would be refused.
  return ::fstatat(parent.get(), path.leaf().c_str(), &entry.status, AT_SYMLINK_NOFOLLOW) < 0 ? -1
                                                                                              : 0;
}

int FileSystem::list(const char* text, std::vector<Entry>& entries) const {
  entries.clear();
  NamespacePath path;
  if (parse(text, path) < 0)
    return -1;
  FileDescriptor fd(open_beneath(m_root.get(), path.relative(), O_RDONLY | O_DIRECTORY));
  if (!fd.valid())
    return -1;
  std::unique_ptr<DIR, DirectoryCloser> dir(::fdopendir(fd.get()));
  if (!dir)
    return -1;
  // The stream owns the descriptor only once fdopendir has succeeded; until then fd must close it.
  fd.release();

  std::vector<std::string> names;
  for (;;) {
    // readdir returns NULL both at the end and on an error, so errno has to be cleared before each
    // call to tell them apart.
    errno = 0;
    struct dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0)
        return -1;
      break;
    }
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
  }
  std::sort(names.begin(), names.end());

  std::string prefix = path.is_root() ? "/" : path.absolute() + "/";
  // Results are gathered in a local vector, so a failure part way leaves the caller's entries
  // empty rather than half filled.
  std::vector<Entry> listed;
  listed.reserve(names.size());
  for (const std::string& name : names) {
    Entry entry;
    if (::fstatat(::dirfd(dir.get()), name.c_str(), &entry.status, AT_SYMLINK_NOFOLLOW) < 0) {
      if (errno == ENOENT) // removed since it was read
        continue;
      return -1;
    }
    entry.name = prefix + name;
    listed.push_back(std::move(entry));
  }
  entries = std::move(listed);
  return 0;
}

int FileSystem::create_directory(const char* text) const {
  NamespacePath path;
  if (parse(text, path) < 0)
    return -1;
  for (int attempt = 1;; ++attempt) {
    std::vector<size_t> made;
    // A directory that already exists counts as success, and so does the root, for which the count
    // is 0.
    if (make_directories(path, path.names().size(), made) == 0)
      return 0;
    remove_directories(path, made);
    if (errno != ENOENT || attempt == MAKE_ATTEMPTS)
      return -1;
  }
}

int FileSystem::remove(const char* text) const {
  NamespacePath path;
  if (parse(text, path) < 0)
    return -1;
  if (path.is_root())
    return fail(EPERM);
  FileDescriptor parent(open_parent(path));
  if (!parent.valid())
    return -1;
  const char* name = path.leaf().c_str();
  if (::unlinkat(parent.get(), name, 0) == 0)
    return 0;
  // Linux reports EISDIR when unlinkat without AT_REMOVEDIR meets a directory; only then is the
  // directory removal tried.
  if (errno != EISDIR)
    return -1;
  if (::unlinkat(parent.get(), name, AT_REMOVEDIR) == 0)
    return 0;
  // A directory with content may be reported as EEXIST or ENOTEMPTY; callers see just the latter.
  if (errno == EEXIST)
    errno = ENOTEMPTY;
  return -1;
}

int FileSystem::rename(const char* from, const char* to) const {
  NamespacePath source, target;
  if (parse(from, source) < 0 || parse(to, target) < 0)
    return -1;
  if (source.is_root() || target.is_root())
    return fail(EBUSY);
  FileDescriptor source_parent(open_parent(source));
  if (!source_parent.valid())
    return -1;
  FileDescriptor target_parent(open_parent(target));
  if (!target_parent.valid())
    return -1;
  // Both parents are held open, so the move acts on those directories even if they are renamed
  // meanwhile. An existing target file is replaced, as rename(2) does.
  return ::renameat(source_parent.get(), source.leaf().c_str(), target_parent.get(),
                    target.leaf().c_str()) < 0
             ? -1
             : 0;
}

int FileSystem::parse(const char* text, NamespacePath& path) {
  if (int error = NamespacePath::parse(text, path))
    return fail(error);
  return 0;
}

int FileSystem::open_beneath(int dir, const std::string& relative, int flags, mode_t mode) {
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // openat2 rejects a non-zero mode with EINVAL when nothing is to be created.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  for (int attempt = 1;; ++attempt) {
    long fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
    if (fd >= 0)
      return static_cast<int>(fd);
    // EINTR is retried without a limit, whereas EAGAIN is returned to the caller on the eighth
    // attempt or later.
    if (errno == EINTR || (errno == EAGAIN && attempt < OPEN_ATTEMPTS))
      continue;
    // A symbolic link on the way, or a way out of the directory: refused.
    if (errno == ELOOP || errno == EXDEV)
      errno = EACCES;
    return -1;
  }
}

int FileSystem::open_parent(const NamespacePath& path) const {
  return open_beneath(m_root.get(), path.parent_relative(), O_PATH | O_DIRECTORY);
}

int FileSystem::make_directories(const NamespacePath& path, size_t count, std::vector<size_t>& made,
                                 FileDescriptor* last) const {
  const std::vector<std::string>& names = path.names();
  FileDescriptor current;
  int dir = m_root.get();
  // Goes down one name at a time, opening each relative to the directory just reached. When
  // mkdirat reports EEXIST, another call was faster and its directory is used, but not recorded in
  // made. A directory made here is recorded before it is reopened, so the caller can remove it
  // even if that reopen fails.
  for (size_t i = 0; i < count; ++i) {
    int next = open_beneath(dir, names[i], O_PATH | O_DIRECTORY);
    if (next < 0) {
      if (errno != ENOENT)
        return -1;
      if (::mkdirat(dir, names[i].c_str(), 0777) == 0)
        made.push_back(i);
      else if (errno != EEXIST)
        return -1;
      next = open_beneath(dir, names[i], O_PATH | O_DIRECTORY);
      if (next < 0)
        return -1;
    }
    current.reset(next);
    dir = next;
  }
  if (last != nullptr) {
    // With a count of 0, dir is the descriptor that m_root owns, so a fresh one is opened for last
    // to own and close.
    last->reset(count > 0 ? current.release() : open_beneath(dir, ".", O_PATH | O_DIRECTORY));
    if (!last->valid())
      return -1;
  }
  return 0;
}

void FileSystem::remove_directories(const NamespacePath& path,
                                    const std::vector<size_t>& made) const {
  int saved = errno;
  // An index equals the number of names before it, so relative(*level) is the parent: for
  // "/a/b/c/f" and made {1, 2}, c is removed from "a/b", then b from "a". A directory that has
  // gained content makes unlinkat fail and stays.
  for (auto level = made.rbegin(); level != made.rend(); ++level) {
    FileDescriptor parent(open_beneath(m_root.get(), path.relative(*level), O_PATH | O_DIRECTORY));
    if (parent.valid())
      ::unlinkat(parent.get(), path.names()[*level].c_str(), AT_REMOVEDIR);
  }
  errno = saved;
}

} // namespace Cindral::LocalHdfs
