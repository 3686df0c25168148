// A fault-injecting stand-in for the cluster client, linked only into the test build of the
// broker. Each call named in the environment variable CINDRAL_TEST_HDFS_FAULTS fails with the
// errno value given there ("hdfsOpenFile=13,hdfsDelete=1"; 0 fails without an errno); every
// other call goes on to the real library. A value "@<file>" names a file that holds the list
// instead, read again at every call, so that a test can change the faults of a running broker.
//
// Two more aids for tests of timing:
// - CINDRAL_TEST_HDFS_GATE="<call>:<fifo>" holds every such call at the FIFO until one byte
//   arrives there, so that a test can keep a call in progress and let it go.
// - CINDRAL_TEST_PAUSE_MS shortens every pause of the program (a poll on no descriptors, as the
//   listener's bind retries use) to that many milliseconds.
//
// With CINDRAL_TEST_HDFS_CONVENTIONS=apache the calls answer as Apache's libhdfs does where it
// differs from the vendor's client: an empty directory lists as NULL with errno 0, an append
// open of a missing file fails with ENOENT, a flush only empties the client's own buffers (it
// makes nothing durable; hdfsHSync does), and a delete or rename that does nothing fails with
// EIO.

#include "hdfs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

/// True when `function` is to fail, with `error` as its errno value.
bool fault_for(const char* function, int& error) {
  const char* faults = getenv("CINDRAL_TEST_HDFS_FAULTS");
  if (faults == nullptr)
    return false;
  std::string listed(faults);
  if (!listed.empty() && listed[0] == '@') {
    std::ifstream in(listed.substr(1));
    std::stringstream text;
    text << in.rdbuf();
    listed = text.str();
  }
  std::string key = std::string(function) + "=";
  size_t pos = 0;
  while (pos < listed.size()) {
    size_t end = listed.find(',', pos);
    if (end == std::string::npos)
      end = listed.size();
    if (listed.compare(pos, key.size(), key) == 0) {
      error = atoi(listed.c_str() + pos + key.size());
      return true;
    }
    pos = end + 1;
  }
  return false;
}

/// Waits at the gate when `function` is the gated call.
void pass_gate(const char* function) {
  const char* gate = getenv("CINDRAL_TEST_HDFS_GATE");
  if (gate == nullptr)
    return;
  const char* colon = strchr(gate, ':');
  if (colon == nullptr || strncmp(gate, function, static_cast<size_t>(colon - gate)) != 0 ||
      function[colon - gate] != '\0')
    return;
  int fd = open(colon + 1, O_RDONLY);
  if (fd < 0)
    return;
  char byte;
  while (read(fd, &byte, 1) < 0 && errno == EINTR) {
  }
  close(fd);
}

template <typename Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

/// True when the calls are to answer with Apache's conventions.
bool apache_conventions() {
  static const bool apache = [] {
    const char* conventions = getenv("CINDRAL_TEST_HDFS_CONVENTIONS");
    return conventions != nullptr && strcmp(conventions, "apache") == 0;
  }();
  return apache;
}

} // namespace

/// Holds the call at the gate, then fails it when a fault is injected for it.
#define INJECT(_name_, _failure_)                                                                  \
  do {                                                                                             \
    pass_gate(#_name_);                                                                            \
    if (int error; fault_for(#_name_, error)) {                                                    \
      errno = error;                                                                               \
      return _failure_;                                                                            \
    }                                                                                              \
  } while (0)

/// The library's own function of that name.
#define REAL(_name_)                                                                               \
  ([] {                                                                                            \
    static auto fn = real<decltype(&_name_)>(#_name_);                                             \
    return fn;                                                                                     \
  }())

#define FORWARD_OR_FAIL(_name_, _failure_, ...)                                                    \
  do {                                                                                             \
    INJECT(_name_, _failure_);                                                                     \
    return REAL(_name_)(__VA_ARGS__);                                                              \
  } while (0)

/// Forwards, and makes a failure an I/O error under Apache's conventions.
#define FORWARD_OR_FAIL_WITH_EIO(_name_, ...)                                                      \
  do {                                                                                             \
    INJECT(_name_, -1);                                                                            \
    int result = REAL(_name_)(__VA_ARGS__);                                                        \
    if (result == -1 && apache_conventions())                                                      \
      errno = EIO;                                                                                 \
    return result;                                                                                 \
  } while (0)

extern "C" {

hdfsFile hdfsOpenFile(hdfsFS fs, const char* path, int flags, int bufferSize, short replication,
                      tSize blocksize) {
  INJECT(hdfsOpenFile, nullptr);
  // Apache's append open appends to what is there and creates nothing.
  if (apache_conventions() && (flags & O_APPEND) && REAL(hdfsExists)(fs, path) == -1 &&
      errno == ENOENT)
    return nullptr;
  return REAL(hdfsOpenFile)(fs, path, flags, bufferSize, replication, blocksize);
}

tSize hdfsWrite(hdfsFS fs, hdfsFile file, const void* buffer, tSize length) {
  FORWARD_OR_FAIL(hdfsWrite, -1, fs, file, buffer, length);
}

int hdfsFlush(hdfsFS fs, hdfsFile file) {
  INJECT(hdfsFlush, -1);
  // The local client keeps no buffers of its own: its writes have already left it.
  if (apache_conventions())
    return 0;
  return REAL(hdfsFlush)(fs, file);
}

#ifdef CINDRAL_HDFS_HAS_HSYNC
int hdfsHSync(hdfsFS fs, hdfsFile file) {
  FORWARD_OR_FAIL(hdfsHSync, -1, fs, file);
}
#endif

tSize hdfsRead(hdfsFS fs, hdfsFile file, void* buffer, tSize length) {
  FORWARD_OR_FAIL(hdfsRead, -1, fs, file, buffer, length);
}

tSize hdfsPread(hdfsFS fs, hdfsFile file, tOffset position, void* buffer, tSize length) {
  FORWARD_OR_FAIL(hdfsPread, -1, fs, file, position, buffer, length);
}

tOffset hdfsTell(hdfsFS fs, hdfsFile file) {
  FORWARD_OR_FAIL(hdfsTell, -1, fs, file);
}

int hdfsSeek(hdfsFS fs, hdfsFile file, tOffset desiredPos) {
  FORWARD_OR_FAIL(hdfsSeek, -1, fs, file, desiredPos);
}

#ifdef CINDRAL_HDFS_DELETE_TAKES_RECURSIVE
int hdfsDelete(hdfsFS fs, const char* path, int recursive) {
  FORWARD_OR_FAIL_WITH_EIO(hdfsDelete, fs, path, recursive);
}
#else
int hdfsDelete(hdfsFS fs, const char* path) {
  FORWARD_OR_FAIL_WITH_EIO(hdfsDelete, fs, path);
}
#endif

int hdfsExists(hdfsFS fs, const char* path) {
  FORWARD_OR_FAIL(hdfsExists, -1, fs, path);
}

hdfsFileInfo* hdfsListDirectory(hdfsFS fs, const char* path, int* numEntries) {
  INJECT(hdfsListDirectory, nullptr);
  hdfsFileInfo* list = REAL(hdfsListDirectory)(fs, path, numEntries);
  if (list != nullptr && *numEntries == 0 && apache_conventions()) {
    REAL(hdfsFreeFileInfo)(list, 0);
    errno = 0;
    return nullptr;
  }
  return list;
}

hdfsFileInfo* hdfsGetPathInfo(hdfsFS fs, const char* path) {
  FORWARD_OR_FAIL(hdfsGetPathInfo, nullptr, fs, path);
}

int hdfsCreateDirectory(hdfsFS fs, const char* path) {
  FORWARD_OR_FAIL(hdfsCreateDirectory, -1, fs, path);
}

int hdfsRename(hdfsFS fs, const char* oldPath, const char* newPath) {
  FORWARD_OR_FAIL_WITH_EIO(hdfsRename, fs, oldPath, newPath);
}

// The aligned buffers of reads come from here: "posix_memalign=12" makes them fail for lack of
// memory.
int posix_memalign(void** memptr, size_t alignment, size_t size) {
  static auto real_posix_memalign = real<decltype(&posix_memalign)>("posix_memalign");
  if (int error; fault_for("posix_memalign", error))
    return error != 0 ? error : ENOMEM;
  return real_posix_memalign(memptr, alignment, size);
}

int poll(struct pollfd* fds, nfds_t nfds, int timeout) {
  static auto real_poll = real<decltype(&poll)>("poll");
  if (nfds == 0 && timeout > 0)
    if (const char* pause = getenv("CINDRAL_TEST_PAUSE_MS"))
      timeout = atoi(pause);
  return real_poll(fds, nfds, timeout);
}

} // extern "C"
