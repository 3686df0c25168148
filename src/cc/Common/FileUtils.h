#pragma once

#include "Common/String.h"

#include <dirent.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <vector>

namespace Cindral {

/// File and socket calls with the system's retry and reporting rules:
/// interrupted calls are retried, a call that would block ends a transfer
/// with the count done so far, and failures leave errno as the failing call
/// set it (the named-file functions also log them).
namespace FileUtils {

/// Serialises expand_tilde().
extern std::mutex ms_mutex;

/// Reads until `n` bytes are read, end of file, or the call would block.
/// Returns the count read, or -1 with errno set.
ssize_t read(int fd, void* buf, size_t n);

/// read() at `offset`.
ssize_t pread(int fd, void* buf, size_t n, off_t offset);

/// Writes until all `n` bytes are written or the call would block.
/// Returns the count written, or -1 with errno set.
ssize_t write(int fd, const void* buf, size_t n);

/// One successful writev(2); 0 when the call would block, -1 on error.
ssize_t writev(int fd, const struct iovec* vec, int count);

/// Sends until all `n` bytes are sent or the call would block (or the
/// system is out of buffers). Returns the count sent, or -1 with errno set.
ssize_t send(int fd, const void* buf, size_t n);

/// send() to the given address.
ssize_t sendto(int fd, const void* buf, size_t n, const struct sockaddr* to, socklen_t to_len);

/// One recv(2), retried when interrupted.
ssize_t recv(int fd, void* buf, size_t n);

/// One recvfrom(2), retried when interrupted.
ssize_t recvfrom(int fd, void* buf, size_t n, struct sockaddr* from, socklen_t* from_len);

/// Writes `contents` to the file `name` (created with mode 0644, or
/// truncated). Returns the count written, or -1.
ssize_t write(const String& name, const String& contents);

/// The file's bytes in a buffer of length + 1 holding a zero byte after
/// them, which the caller releases with delete[]; the length in *lenp.
/// Null, with *lenp 0, when the file cannot be read.
char* file_to_buffer(const String& name, off_t* lenp);

/// Appends the file's bytes to `contents`; false when it cannot be read.
bool read(const String& name, String& contents);

/// The file's contents up to its first zero byte; empty when it cannot be
/// read.
String file_to_string(const String& name);

/// The file mapped read-only, its length in *lenp. An empty file gives null
/// with *lenp 0. Any other failure is fatal.
void* mmap(const String& name, off_t* lenp);

/// Creates every missing directory of `dir` (mode 0755), like mkdir -p.
bool mkdirs(const String& dir);

bool exists(const String& name);
bool unlink(const String& name);
bool rename(const String& from, const String& to);

/// The file's length; 0 when it cannot be stat'ed.
uint64_t size(const String& name);

/// The file's length; -1 when it cannot be stat'ed.
off_t length(const String& name);

/// Appends '/' unless the path already ends with one.
void add_trailing_slash(String& path);

/// Replaces a leading "~" or "~user" by that user's home directory. False,
/// with the path unchanged, when it does not begin with '~' or the user is
/// not found.
bool expand_tilde(String& path);

/// Appends the entries of `dir` whose names match all of `regex` (every
/// entry when `regex` is empty). A directory that cannot be opened is
/// logged and adds nothing.
void readdir(const String& dir, const String& regex, std::vector<struct dirent>& listing);

/// Adds `flags` to the descriptor's status flags.
bool set_flags(int fd, int flags);

} // namespace FileUtils

} // namespace Cindral
