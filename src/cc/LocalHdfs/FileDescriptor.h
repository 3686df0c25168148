#pragma once

#include <cerrno>
#include <unistd.h>

namespace Cindral::LocalHdfs {

/// Owns one open descriptor and closes it on destruction without disturbing `errno`, so that a
/// failure path can return with the error of the call that failed.
class FileDescriptor {
public:
  explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }

  /// Gives the descriptor up without closing it.
  int release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }

  void reset(int fd = -1) {
    if (m_fd >= 0) {
      int saved = errno;
      ::close(m_fd);
      errno = saved;
    }
    m_fd = fd;
  }

private:
  int m_fd;
};

} // namespace Cindral::LocalHdfs
