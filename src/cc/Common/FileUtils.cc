/*
 * Wraps the system's descriptor, socket and path calls so that callers see one set of rules for
 * interruption, blocking and errors. Descriptor transfers go through two loops, read_fully() and
 * write_fully(), which take the actual system call as a lambda and track how far it has got. The
 * whole-file functions open a descriptor, run those transfers on it and close it again; both
 * readers of named files build on file_to_buffer(). Because logging and ::close() may themselves
 * change errno, it is saved right after a failing call and put back before returning. The one
 * piece of shared state is the mutex held by expand_tilde().
 */
#include "Common/FileUtils.h"
#include "Common/Logger.h"

#include <re2/re2.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Cindral {

std::mutex FileUtils::ms_mutex;

namespace {

/// Calls @p step(done, count), which reads up to `count` bytes `done` bytes in, until @p n bytes
/// are read, the input ends or it would block; the bytes read, or -1 on an error.
template <typename Step>
ssize_t read_fully(size_t n, Step step) {
  // Counts the bytes already in place and serves as the offset of the next step. With n = 10 and a
  // first read of 4, the second call is step(4, 6).
  size_t done = 0;
  while (done < n) {
    ssize_t nread = step(done, n - done);
    if (nread < 0) {
      // An interrupted call moved no bytes, so the same range is asked for again.
      if (errno == EINTR)
        continue;
      // Leaves with the count so far, which may be 0. The return value alone therefore does not
      // tell "no data yet" from end of input.
      if (errno == EAGAIN)
        break;
      // Bytes read by earlier steps are in the buffer, but their count is not reported.
      return -1;
    }
    if (nread == 0)
      break;
    done += nread;
  }
  return done;
}

/// Calls @p step(done, count), which writes up to `count` bytes `done` bytes in, until @p n bytes
/// are written or it would block (or, with @p socket, the socket is out of buffers); the bytes
/// written, or -1 on an error.
template <typename Step>
ssize_t write_fully(size_t n, bool socket, Step step) {
  size_t done = 0;
  while (done < n) {
    ssize_t nwritten = step(done, n - done);
    if (nwritten <= 0) {
      if (errno == EINTR)
        continue;
      // Only sockets treat ENOBUFS as a pause; for a plain descriptor it is an error like any
      // other. The caller gets a short count and has to send the rest later.
      if (errno == EAGAIN || (socket && errno == ENOBUFS))
        break;
      return -1;
    }
    done += nwritten;
  }
  return done;
}

} // namespace

ssize_t FileUtils::read(int fd, void* buf, size_t n) {
  char* ptr = static_cast<char*>(buf);
  return read_fully(n, [&](size_t done, size_t count) { return ::read(fd, ptr + done, count); });
}

ssize_t FileUtils::pread(int fd, void* buf, size_t n, off_t offset) {
  char* ptr = static_cast<char*>(buf);
  return read_fully(n, [&](size_t done, size_t count) {
    // The file offset advances together with the buffer offset, so a read continued after a short
    // one picks up at the next byte. The descriptor's own position is not moved.
    return ::pread(fd, ptr + done, count, offset + static_cast<off_t>(done));
  });
}

ssize_t FileUtils::write(int fd, const void* buf, size_t n) {
  const char* ptr = static_cast<const char*>(buf);
  return write_fully(n, false,
                     [&](size_t done, size_t count) { return ::write(fd, ptr + done, count); });
}

// Does not loop over a partial write: the count may end in the middle of an iovec element, and the
// caller must advance the vector before calling again.
ssize_t FileUtils::writev(int fd, const struct iovec* vec, int count) {
  for (;;) {
    ssize_t nwritten = ::writev(fd, vec, count);
    if (nwritten >= 0)
      return nwritten;
    if (errno == EINTR)
      continue;
    if (errno == EAGAIN)
      return 0;
    return -1;
  }
}

ssize_t FileUtils::send(int fd, const void* buf, size_t n) {
  const char* ptr = static_cast<const char*>(buf);
  return write_fully(n, true,
                     [&](size_t done, size_t count) { return ::send(fd, ptr + done, count, 0); });
}

ssize_t FileUtils::sendto(int fd, const void* buf, size_t n, const struct sockaddr* to,
                          socklen_t to_len) {
  const char* ptr = static_cast<const char*>(buf);
  return write_fully(n, true, [&](size_t done, size_t count) {
    return ::sendto(fd, ptr + done, count, 0, to, to_len);
  });
}

// Hands back whatever one call delivers, which may be less than n. Unlike read(), a call that
// would block comes back as -1 with errno EAGAIN, so 0 keeps the meaning the system gives it.
ssize_t FileUtils::recv(int fd, void* buf, size_t n) {
  ssize_t nread;
  do {
    nread = ::recv(fd, buf, n, 0);
  } while (nread < 0 && errno == EINTR);
  return nread;
}

ssize_t FileUtils::recvfrom(int fd, void* buf, size_t n, struct sockaddr* from,
                            socklen_t* from_len) {
  ssize_t nread;
  do {
    nread = ::recvfrom(fd, buf, n, 0, from, from_len);
  } while (nread < 0 && errno == EINTR);
  return nread;
}

ssize_t FileUtils::write(const String& name, const String& contents) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    int saved_errno = errno;
    CINDRAL_ERRORF("Unable to open file \"%s\" for writing - %s", name.c_str(),
                   strerror(saved_errno));
    errno = saved_errno;
    return -1;
  }
  // Picks the descriptor overload, so a short count is possible and is passed on as it is; callers
  // compare it with contents.size().
  ssize_t rval = write(fd, contents.data(), contents.size());
  int saved_errno = errno;
  ::close(fd);
  errno = saved_errno;
  return rval;
}

// Sizes the buffer from fstat() on the open descriptor, so the length belongs to the file being
// read even if the name is replaced meanwhile. Bytes added after fstat() are not read.
char* FileUtils::file_to_buffer(const String& name, off_t* lenp) {
  *lenp = 0;
  int fd = ::open(name.c_str(), O_RDONLY);
  if (fd < 0) {
    int saved_errno = errno;
    CINDRAL_ERRORF("open(\"%s\") failure - %s", name.c_str(), strerror(saved_errno));
    errno = saved_errno;
    return nullptr;
  }
  struct stat statbuf;
  if (fstat(fd, &statbuf) < 0) {
    int saved_errno = errno;
    ::close(fd);
    CINDRAL_ERRORF("fstat(\"%s\") failure - %s", name.c_str(), strerror(saved_errno));
    errno = saved_errno;
    return nullptr;
  }
  off_t length = statbuf.st_size;
  // The extra byte holds the terminating zero, so even an empty file gives a valid, non-null
  // buffer.
  char* rbuf = new char[length + 1];
  ssize_t nread = read(fd, rbuf, length);
  int saved_errno = errno;
  ::close(fd);
  if (nread < 0) {
    CINDRAL_ERRORF("read(\"%s\") failure - %s", name.c_str(), strerror(saved_errno));
    delete[] rbuf;
    *lenp = 0;
    errno = saved_errno;
    return nullptr;
  }
  // Terminates after the bytes really read, not after the expected length, since the file may have
  // shrunk since fstat().
  rbuf[nread] = 0;
  if (nread < length) {
    CINDRAL_WARNF("short read (%d of %d bytes)", (int)nread, (int)length);
    *lenp = nread;
  } else
    *lenp = length;
  return rbuf;
}

bool FileUtils::read(const String& name, String& contents) {
  off_t len;
  char* buf = file_to_buffer(name, &len);
  if (buf == nullptr)
    return false;
  // Passes the length explicitly, so zero bytes inside the file are kept, and text already in
  // contents stays in front.
  contents.append(buf, len);
  delete[] buf;
  return true;
}

String FileUtils::file_to_string(const String& name) {
  off_t len;
  char* buf = file_to_buffer(name, &len);
  if (buf == nullptr)
    return String();
  // Built from the pointer alone, so it stops at the first zero byte: a file holding "ab", a zero
  // and "cd" gives 2 characters here, but 5 through read().
  String contents(buf);
  delete[] buf;
  return contents;
}

void* FileUtils::mmap(const String& name, off_t* lenp) {
  *lenp = 0;
  struct stat statbuf;
  if (::stat(name.c_str(), &statbuf) != 0)
    CINDRAL_FATALF("Unable determine length of '%s' for memory mapping - %s", name.c_str(),
                   strerror(errno));
  // An empty file cannot be mapped; it is no failure.
  if (statbuf.st_size == 0)
    return nullptr;
  int fd = ::open(name.c_str(), O_RDONLY);
  if (fd < 0)
    CINDRAL_FATALF("Unable to open '%s' for memory mapping - %s", name.c_str(), strerror(errno));
  // The mapping outlives the descriptor, which can be closed at once. The caller releases it with
  // munmap() and the length from *lenp.
  void* map = ::mmap(nullptr, statbuf.st_size, PROT_READ, MAP_SHARED, fd, 0);
  int saved_errno = errno;
  ::close(fd);
  if (map == MAP_FAILED)
    CINDRAL_FATALF("Unable to memory map file '%s' - %s", name.c_str(), strerror(saved_errno));
  *lenp = statbuf.st_size;
  return map;
}

namespace {

/// mkdirs() of one prefix: creates it when missing.
bool make_directory(const char* dir) {
  // ENOENT is the one stat() failure that leads to mkdir(); others, such as a denied search
  // permission, are reported as they are.
  struct stat statbuf;
  if (::stat(dir, &statbuf) == 0)
    return true;
  if (errno != ENOENT) {
    int saved_errno = errno;
    CINDRAL_ERRORF("Problem stat'ing directory '%s' - %s", dir, strerror(saved_errno));
    errno = saved_errno;
    return false;
  }
  if (::mkdir(dir, 0755) != 0) {
    int saved_errno = errno;
    CINDRAL_ERRORF("Problem creating directory '%s' - %s", dir, strerror(saved_errno));
    errno = saved_errno;
    return false;
  }
  return true;
}

} // namespace

// Walks the path from the left, cutting a private copy at each '/' so that parents exist before
// their children. "/a/b/c" tries "/a", then "/a/b", and the final call handles the full path. An
// empty path skips the loop, because the search would start beyond its one-byte buffer, and fails
// in that final call.
bool FileUtils::mkdirs(const String& dir) {
  std::unique_ptr<char[]> path(new char[dir.size() + 1]);
  memcpy(path.get(), dir.c_str(), dir.size() + 1);
  // A leading '/' does not end a component.
  for (char* slash = dir.empty() ? nullptr : strchr(path.get() + 1, '/'); slash;
       slash = strchr(slash + 1, '/')) {
    *slash = 0;
    // The slash is put back before the result is looked at, so the next search and the final call
    // see the whole path again.
    bool made = make_directory(path.get());
    *slash = '/';
    if (!made)
      return false;
  }
  return make_directory(path.get());
}

// Follows symbolic links, so a dangling link counts as missing, as does a path that stat() may not
// reach.
bool FileUtils::exists(const String& name) {
  struct stat statbuf;
  return ::stat(name.c_str(), &statbuf) == 0;
}

bool FileUtils::unlink(const String& name) {
  if (::unlink(name.c_str()) == 0)
    return true;
  int saved_errno = errno;
  CINDRAL_ERRORF("unlink(\"%s\") failed - %s", name.c_str(), strerror(saved_errno));
  errno = saved_errno;
  return false;
}

bool FileUtils::rename(const String& from, const String& to) {
  if (::rename(from.c_str(), to.c_str()) == 0)
    return true;
  int saved_errno = errno;
  CINDRAL_ERRORF("rename(\"%s\", \"%s\") failed - %s", from.c_str(), to.c_str(),
                 strerror(saved_errno));
  errno = saved_errno;
  return false;
}

// A result of 0 can mean an empty file or a failed stat(); length() keeps the two apart.
uint64_t FileUtils::size(const String& name) {
  struct stat statbuf;
  if (::stat(name.c_str(), &statbuf) != 0)
    return 0;
  return statbuf.st_size;
}

off_t FileUtils::length(const String& name) {
  struct stat statbuf;
  if (::stat(name.c_str(), &statbuf) != 0)
    return -1;
  return statbuf.st_size;
}

// An empty path becomes "/", which names the root.
void FileUtils::add_trailing_slash(String& path) {
  if (path.empty() || path.back() != '/')
    path += "/";
}

bool FileUtils::expand_tilde(String& path) {
  if (path.empty() || path[0] != '~')
    return false;

  std::lock_guard<std::mutex> lock(ms_mutex);
  struct passwd pbuf;
  struct passwd* prbuf = nullptr;
  char buf[256];

  if (path.size() == 1 || path[1] == '/') {
    // Both tests are needed: a user that is not found gives a return value of 0 with a null result
    // pointer. The strings in pbuf point into buf, so the path is built before buf goes out of
    // scope.
    if (getpwuid_r(getuid(), &pbuf, buf, sizeof(buf), &prbuf) != 0 || prbuf == nullptr)
      return false;
    path = String(pbuf.pw_dir) + path.substr(1);
    return true;
  }

  size_t first_slash = path.find('/');
  // For "~web/x" the slash is at 4, so 3 characters from position 1 give "web", and the tail
  // appended below starts at the slash.
  String name = path.substr(1, first_slash == String::npos ? String::npos : first_slash - 1);
  if (getpwnam_r(name.c_str(), &pbuf, buf, sizeof(buf), &prbuf) != 0 || prbuf == nullptr)
    return false;
  if (first_slash == String::npos)
    path = pbuf.pw_dir;
  else
    path = String(pbuf.pw_dir) + path.substr(first_slash);
  return true;
}

void FileUtils::readdir(const String& dir, const String& regex,
                        std::vector<struct dirent>& listing) {
  DIR* dirp = ::opendir(dir.c_str());
  if (dirp == nullptr) {
    int saved_errno = errno;
    CINDRAL_ERRORF("Unable to open directory '%s' - %s", dir.c_str(), strerror(saved_errno));
    errno = saved_errno;
    return;
  }
  std::unique_ptr<RE2> pattern;
  if (!regex.empty())
    pattern = std::make_unique<RE2>(regex);
  for (;;) {
    // A null entry means either the end or an error, and only errno tells them apart, so it has to
    // be cleared before each call.
    errno = 0;
    struct dirent* entry = ::readdir(dirp);
    if (entry == nullptr) {
      if (errno != 0)
        CINDRAL_FATALF("Problem reading directory '%s' - %s", dir.c_str(), strerror(errno));
      break;
    }
    if (pattern && !RE2::FullMatch(entry->d_name, *pattern))
      continue;
    // The record the system hands out may be shorter than a whole dirent.
    struct dirent copy {};
    copy.d_ino = entry->d_ino;
    copy.d_off = entry->d_off;
    copy.d_reclen = entry->d_reclen;
    copy.d_type = entry->d_type;
    // Copies at most one byte less than the field holds; the zero-filled copy then supplies the
    // terminator. The copy is also needed because a later ::readdir() may overwrite the entry.
    memcpy(copy.d_name, entry->d_name, strnlen(entry->d_name, sizeof(copy.d_name) - 1));
    listing.push_back(copy);
  }
  ::closedir(dirp);
}

bool FileUtils::set_flags(int fd, int flags) {
  int oldflags = ::fcntl(fd, F_GETFL, 0);
  if (oldflags < 0) {
    int saved_errno = errno;
    CINDRAL_ERROR_OUT << "fcnt(F_GETFL) failed : " << strerror(saved_errno) << CINDRAL_END;
    errno = saved_errno;
    return false;
  }
  // F_SETFL replaces the whole set of status flags, so the old ones are merged in. Flags can be
  // added this way but not cleared.
  if (::fcntl(fd, F_SETFL, oldflags | flags) < 0) {
    int saved_errno = errno;
    CINDRAL_ERROR_OUT << "fcnt(F_SETFL) failed : " << strerror(saved_errno) << CINDRAL_END;
    errno = saved_errno;
    return false;
  }
  return true;
}

} // namespace Cindral
