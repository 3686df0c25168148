// A fault-injecting stand-in for the cluster client, linked only into the test
// build of the broker. Each call named in the environment variable
// CINDRAL_TEST_HDFS_FAULTS fails with the errno value given there
// ("hdfsOpenFile=13,hdfsDelete=1"); every other call goes on to the real
// library. A value "@<file>" names a file that holds the list instead, read
// again at every call, so that a test can change the faults of a running
// broker.
//
// Two more aids for tests of timing:
// - CINDRAL_TEST_HDFS_GATE="<call>:<fifo>" holds every such call at the FIFO
// until one byte
//   arrives there, so that a test can keep a call in progress and let it go.
// - CINDRAL_TEST_PAUSE_MS shortens every pause of the program (a poll on no
// descriptors, as the
//   listener's bind retries use) to that many milliseconds.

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

/// The errno value `function` is to fail with, or 0.
int fault_for(const char* function) {
  const char* faults = getenv("CINDRAL_TEST_HDFS_FAULTS");
  if (faults == nullptr)
    return 0;
  std::string spec(faults);
  if (!spec.empty() && spec[0] == '@') {
    std::ifstream in(spec.substr(1));
    std::stringstream text;
    text << in.rdbuf();
    spec = text.str();
  }
  std::string key = std::string(function) + "=";
  size_t pos = 0;
  while (pos < spec.size()) {
    size_t end = spec.find(',', pos);
    if (end == std::string::npos)
      end = spec.size();
    if (spec.compare(pos, key.size(), key) == 0)
      return atoi(spec.c_str() + pos + key.size());
    pos = end + 1;
  }
  return 0;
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

} // namespace

#define FORWARD_OR_FAIL(_name_, _failure_, ...)                                                    \
  do {                                                                                             \
    pass_gate(#_name_);                                                                            \
    if (int error = fault_for(#_name_)) {                                                          \
      errno = error;                                                                               \
      return _failure_;                                                                            \
    }                                                                                              \
    static auto fn = real<decltype(&_name_)>(#_name_);                                             \
    return fn(__VA_ARGS__);                                                                        \
  } while (0)

extern "C" {

hdfsFile hdfsOpenFile(hdfsFS fs, const char* path, int flags, int bufferSize, short replication,
                      tSize blocksize) {
  FORWARD_OR_FAIL(hdfsOpenFile, nullptr, fs, path, flags, bufferSize, replication, blocksize);
}

tSize hdfsWrite(hdfsFS fs, hdfsFile file, const void* buffer, tSize length) {
  FORWARD_OR_FAIL(hdfsWrite, -1, fs, file, buffer, length);
}

int hdfsFlush(hdfsFS fs, hdfsFile file) {
  FORWARD_OR_FAIL(hdfsFlush, -1, fs, file);
}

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

int hdfsDelete(hdfsFS fs, const char* path) {
  FORWARD_OR_FAIL(hdfsDelete, -1, fs, path);
}

int hdfsExists(hdfsFS fs, const char* path) {
  FORWARD_OR_FAIL(hdfsExists, -1, fs, path);
}

hdfsFileInfo* hdfsListDirectory(hdfsFS fs, const char* path, int* numEntries) {
  FORWARD_OR_FAIL(hdfsListDirectory, nullptr, fs, path, numEntries);
}

hdfsFileInfo* hdfsGetPathInfo(hdfsFS fs, const char* path) {
  FORWARD_OR_FAIL(hdfsGetPathInfo, nullptr, fs, path);
}

int hdfsCreateDirectory(hdfsFS fs, const char* path) {
  FORWARD_OR_FAIL(hdfsCreateDirectory, -1, fs, path);
}

int hdfsRename(hdfsFS fs, const char* oldPath, const char* newPath) {
  FORWARD_OR_FAIL(hdfsRename, -1, fs, oldPath, newPath);
}

int poll(struct pollfd* fds, nfds_t nfds, int timeout) {
  static auto real_poll = real<decltype(&poll)>("poll");
  if (nfds == 0 && timeout > 0)
    if (const char* pause = getenv("CINDRAL_TEST_PAUSE_MS"))
      timeout = atoi(pause);
  return real_poll(fds, nfds, timeout);
}

} // extern "C"
