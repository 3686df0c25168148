// A fault-injecting stand-in for the cluster client, linked only into the test build of the
// broker. Each call named in the environment variable CINDRAL_TEST_HDFS_FAULTS fails with the
// errno value given there ("hdfsOpenFile=13,hdfsDelete=1"); every other call goes on to the
// real library.

#include "hdfs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>

namespace {

/// The errno value `function` is to fail with, or 0.
int fault_for(const char* function) {
  const char* faults = getenv("CINDRAL_TEST_HDFS_FAULTS");
  if (faults == nullptr)
    return 0;
  std::string spec(faults);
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

template <typename Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

#define FORWARD_OR_FAIL(_name_, _failure_, ...)                                                    \
  do {                                                                                             \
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

} // extern "C"
