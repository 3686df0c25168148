#include "LocalHdfs/OpenFile.h"

#include <cerrno>
#include <unistd.h>

namespace Cindral::LocalHdfs {

namespace {

/// Checks the arguments common to the transfer calls; 0 or an errno value.
int check_transfer(const void* buffer, int32_t length) {
  if (length < 0 || (buffer == nullptr && length > 0))
    return EINVAL;
  return 0;
}

} // namespace

int32_t OpenFile::read(void* buffer, int32_t length) {
  if (!readable()) {
    errno = EBADF;
    return -1;
  }
  if (int error = check_transfer(buffer, length)) {
    errno = error;
    return -1;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  char* bytes = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < length) {
    ssize_t n = ::read(m_fd, bytes + done, length - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      if (done > 0)
        break;
      return -1;
    }
    if (n == 0)
      break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t OpenFile::pread(int64_t position, void* buffer, int32_t length) const {
  if (!readable()) {
    errno = EBADF;
    return -1;
  }
  int error = check_transfer(buffer, length);
  if (error == 0 && position < 0)
    error = EINVAL;
  if (error) {
    errno = error;
    return -1;
  }
  char* bytes = static_cast<char*>(buffer);
  int32_t done = 0;
  while (done < length) {
    ssize_t n = ::pread(m_fd, bytes + done, length - done, position + done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      if (done > 0)
        break;
      return -1;
    }
    if (n == 0)
      break;
    done += static_cast<int32_t>(n);
  }
  return done;
}

int32_t OpenFile::write(const void* buffer, int32_t length) {
  if (readable()) {
    errno = EBADF;
    return -1;
  }
  if (int error = check_transfer(buffer, length)) {
    errno = error;
    return -1;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  const char* bytes = static_cast<const char*>(buffer);
  int32_t done = 0;
  while (done < length) {
    ssize_t n = ::write(m_fd, bytes + done, length - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      if (done > 0)
        break;
      return -1;
    }
    if (n == 0) {
      if (done > 0)
        break;
      errno = EIO;
      return -1;
    }
    done += static_cast<int32_t>(n);
  }
  return done;
}

int OpenFile::seek(int64_t position) {
  if (!readable()) {
    errno = EBADF;
    return -1;
  }
  if (position < 0) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  return ::lseek(m_fd, position, SEEK_SET) < 0 ? -1 : 0;
}

int64_t OpenFile::tell() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return ::lseek(m_fd, 0, SEEK_CUR);
}

int OpenFile::flush() const {
  if (readable())
    return 0;
  return ::fdatasync(m_fd) < 0 ? -1 : 0;
}

int OpenFile::close() {
  if (m_fd < 0) {
    errno = EBADF;
    return -1;
  }
  int fd = m_fd;
  m_fd = -1;
  return ::close(fd) < 0 ? -1 : 0;
}

} // namespace Cindral::LocalHdfs
