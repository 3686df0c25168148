// The library's answers to failures of the host's own calls, which a test cannot otherwise bring
// about: this executable interposes the system calls the library makes and fails those a test
// names.

#include "LocalRoot.h"

#include <atomic>
#include <cstdarg>
#include <dlfcn.h>
#include <linux/openat2.h>
#include <sys/syscall.h>

namespace {

/// What the next calls are to do: fail the n-th directory creation from now (0: none), and fail
/// every open that creates a file.
std::atomic<int> g_failing_mkdir{0};
std::atomic<bool> g_failing_create{false};
std::atomic<int> g_error{0};

template <typename Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int mkdirat(int dirfd, const char* path, mode_t mode) {
  static auto real_mkdirat = real<int (*)(int, const char*, mode_t)>("mkdirat");
  if (g_failing_mkdir > 0 && --g_failing_mkdir == 0) {
    errno = g_error;
    return -1;
  }
  return real_mkdirat(dirfd, path, mode);
}

long syscall(long number, ...) {
  static auto real_syscall = real<long (*)(long, ...)>("syscall");
  va_list ap;
  va_start(ap, number);
  long args[6];
  for (long& arg : args)
    arg = va_arg(ap, long);
  va_end(ap);
  if (number == SYS_openat2 && g_failing_create &&
      (reinterpret_cast<const open_how*>(args[2])->flags & O_CREAT)) {
    errno = g_error;
    return -1;
  }
  return real_syscall(number, args[0], args[1], args[2], args[3], args[4], args[5]);
}

} // extern "C"

namespace Cindral::LocalHdfs {
namespace {

class SystemCallTest : public LocalRoot {
protected:
  void TearDown() override {
    g_failing_mkdir = 0;
    g_failing_create = false;
    LocalRoot::TearDown();
  }
};

TEST_F(SystemCallTest, FailedCreationsTakeAwayTheDirectoriesTheyMade) {
  put(m_root / "kept" / "file", "x");
  struct Case {
    const char* what;
    int failing_mkdir; // the n-th directory creation fails
    bool failing_create;
    std::function<bool()> call;
  };
  auto open = [this](const char* path, int flags) {
    hdfsFile file = hdfsOpenFile(m_fs, path, flags, 0, 0, 0);
    if (file != nullptr)
      hdfsCloseFile(m_fs, file);
    return file != nullptr;
  };
  const Case cases[] = {
      {"mkdirs failing at its third level", 3, false,
       [&] { return hdfsCreateDirectory(m_fs, "/a/b/c/d") == 0; }},
      {"mkdirs below an existing directory", 2, false,
       [&] { return hdfsCreateDirectory(m_fs, "/kept/new/newer") == 0; }},
      {"create failing at its second directory", 2, false,
       [&] { return open("/p/q/file", O_WRONLY); }},
      {"create whose file cannot be made", 0, true, [&] { return open("/p/q/file", O_WRONLY); }},
      {"append whose file cannot be made", 0, true,
       [&] { return open("/p/q/file", O_WRONLY | O_APPEND); }},
      {"create beside an existing file", 0, true, [&] { return open("/kept/x/y", O_WRONLY); }},
  };
  for (const Case& c : cases) {
    for (int error : {ENOSPC, EMFILE}) {
      g_error = error;
      g_failing_mkdir = c.failing_mkdir;
      g_failing_create = c.failing_create;
      errno = 0;
      EXPECT_FALSE(c.call()) << c.what;
      EXPECT_EQ(errno, error) << c.what << ": " << std::strerror(errno);
      g_failing_mkdir = 0;
      g_failing_create = false;
      EXPECT_EQ(snapshot(m_root),
                (std::map<std::string, std::string>{{"kept", ""}, {"kept/file", "x"}}))
          << c.what;
    }
  }
}

} // namespace
} // namespace Cindral::LocalHdfs
