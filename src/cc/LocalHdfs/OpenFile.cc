#include "LocalHdfs/OpenFile.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace Cindral::LocalHdfs {

namespace {

/// Checks the arguments common to the transfer calls; 0 or an errno value.
int check_transfer(bool mode_fits, const void* buffer, int32_t length) {
  if (!mode_fits)
    return EBADF;
  if (length < 0 || (buffer == nullptr && length > 0))
    return EINVAL;
  return 0;
}

/// Sets errno to @p error and returns -1.
int32_t fail(int error) {
  errno = error;
  return -1;
}

/// Calls @p step(done, count), which moves up to `count` bytes `done` bytes into the transfer,
/// until @p length bytes are moved or the file ends. A failure after some bytes have moved ends
/// the transfer with those. A step that moves nothing ends it too; when nothing has moved yet,
/// it fails with @p end_error, unless that is 0 (end of file).
template <typename Step>
int32_t transfer(int32_t length, int end_error, Step step) {
  int32_t done = 0;
  while (done < length) {
    ssize_t n = step(done, length - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      if (done > 0)
        break;
      return -1;
    }
    if (n == 0) {
      if (done > 0 || end_error == 0)
        break;
      return fail(end_error);
    }
    done += static_cast<int32_t>(n);
  }
  return done;
}

} // namespace

int32_t OpenFile::read(void* buffer, int32_t length) {
  if (int error = check_transfer(readable(), buffer, length))
    return fail(error);
  std::lock_guard<std::mutex> lock(m_mutex);
  char* bytes = static_cast<char*>(buffer);
  return transfer(length, 0,
                  [&](int32_t done, int32_t count) { return ::read(m_fd, bytes + done, count); });
}

int32_t OpenFile::pread(int64_t position, void* buffer, int32_t length) const {
  int error = check_transfer(readable(), buffer, length);
  if (error == 0 && position < 0)
    error = EINVAL;
  if (error)
    return fail(error);
  char* bytes = static_cast<char*>(buffer);
  return transfer(length, 0, [&](int32_t done, int32_t count) {
    return ::pread(m_fd, bytes + done, count, position + done);
  });
}

int32_t OpenFile::write(const void* buffer, int32_t length) {
  if (int error = check_transfer(!readable(), buffer, length))
    return fail(error);
  std::lock_guard<std::mutex> lock(m_mutex);
  const char* bytes = static_cast<const char*>(buffer);
  return transfer(length, EIO,
                  [&](int32_t done, int32_t count) { return ::write(m_fd, bytes + done, count); });
}

int OpenFile::seek(int64_t position) {
  if (!readable())
    return fail(EBADF);
  if (position < 0)
    return fail(EINVAL);
  std::lock_guard<std::mutex> lock(m_mutex);
  return ::lseek(m_fd, position, SEEK_SET) < 0 ? -1 : 0;
}

int64_t OpenFile::tell() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_mode != Mode::APPEND)
    return ::lseek(m_fd, 0, SEEK_CUR);
  // Every write lands at the end of the file, where other descriptors may have moved it.
  struct stat status;
  return ::fstat(m_fd, &status) < 0 ? -1 : status.st_size;
}

int OpenFile::flush() {
  if (readable())
    return 0;
  if (::fdatasync(m_fd) < 0)
    return -1;
  std::lock_guard<std::mutex> lock(m_sync_mutex);
  if (m_entries) {
    if (m_entries->sync() < 0)
      return -1;
    m_entries.reset();
  }
  return 0;
}

int OpenFile::close() {
  if (m_fd < 0)
    return fail(EBADF);
  int fd = m_fd;
  m_fd = -1;
  return ::close(fd) < 0 ? -1 : 0;
}

} // namespace Cindral::LocalHdfs
