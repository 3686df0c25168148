#pragma once

#include "LocalHdfs/EntrySync.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace Cindral::LocalHdfs {

/// One open file of the local file system, read or written through the current position of its
/// descriptor. Calls that use or move the position are serialised; `pread` and `flush` run
/// without the lock. Every call returns -1 with `errno` set on failure.
class OpenFile {
public:
  enum class Mode { READ, WRITE, APPEND };

  /// Takes over `fd`, which is positioned where the next byte is read or written. The first
  /// flush that succeeds also makes `entries` durable, when given, and lets them go.
  OpenFile(int fd, Mode mode, std::unique_ptr<EntrySync> entries = nullptr)
      : m_fd(fd), m_mode(mode), m_entries(std::move(entries)) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { close(); }

  int32_t read(void* buffer, int32_t length);
  int32_t pread(int64_t position, void* buffer, int32_t length) const;
  int32_t write(const void* buffer, int32_t length);
  int seek(int64_t position);

  /// Where the next byte is read or written: for a file opened to append, the end of the file.
  int64_t tell();
  /// Makes the data written so far durable, and with the first flush the file's entry.
  int flush();

  /// Closes the descriptor; later calls fail with EBADF.
  int close();

private:
  bool readable() const { return m_mode == Mode::READ; }

  int m_fd;
  const Mode m_mode;
  std::mutex m_mutex;
  std::mutex m_sync_mutex;
  std::unique_ptr<EntrySync> m_entries; // guarded by m_sync_mutex
};

} // namespace Cindral::LocalHdfs
