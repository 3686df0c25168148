// The library's answers to failures of the host's own calls, which a test cannot otherwise bring
// about: this executable interposes the system calls the library makes and fails those a test
// names.

#include "LocalRoot.h"

#include <atomic>
#include <cstdarg>
#include <dlfcn.h>
#include <linux/openat2.h>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>

namespace {

/// What the next calls are to do: fail the n-th directory creation from now (0: none), and fail
/// every open that creates a file.
std::atomic<int> g_failing_mkdir{0};
std::atomic<bool> g_failing_create{false};
std::atomic<int> g_error{0};
std::atomic<bool> g_failing_directory_sync{false};

/// The directories synced so far, by inode.
std::mutex g_synced_mutex;
std::set<ino_t> g_synced;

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

int fsync(int fd) {
  static auto real_fsync = real<int (*)(int)>("fsync");
  struct stat status;
  if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
    if (g_failing_directory_sync.exchange(false)) {
      errno = EIO;
      return -1;
    }
    std::lock_guard<std::mutex> lock(g_synced_mutex);
    g_synced.insert(status.st_ino);
  }
  return real_fsync(fd);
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
  void SetUp() override {
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &m_limit), 0);
    LocalRoot::SetUp();
  }

  void TearDown() override {
    g_failing_mkdir = 0;
    g_failing_create = false;
    ::setrlimit(RLIMIT_NOFILE, &m_limit);
    LocalRoot::TearDown();
  }

  struct rlimit m_limit {};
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

/// The directories synced since the last call, by inode.
std::set<ino_t> synced_directories() {
  std::lock_guard<std::mutex> lock(g_synced_mutex);
  std::set<ino_t> synced;
  synced.swap(g_synced);
  return synced;
}

std::set<ino_t> inodes_of(const std::vector<std::filesystem::path>& directories) {
  std::set<ino_t> inodes;
  for (const auto& directory : directories) {
    struct stat status;
    EXPECT_EQ(::stat(directory.c_str(), &status), 0) << directory;
    inodes.insert(status.st_ino);
  }
  return inodes;
}

TEST_F(SystemCallTest, FirstFlushOfAFileItsOpenMadeSyncsTheEntriesLeadingToIt) {
  put(m_root / "kept" / "file", "x");
  struct Case {
    const char* what;
    const char* path;
    int flags;
    std::vector<std::filesystem::path> synced;
  };
  const Case cases[] = {
      {"a new file in new directories",
       "/n1/n2/file",
       O_WRONLY,
       {m_root / "n1" / "n2", m_root / "n1", m_root}},
      {"a new file to append to", "/kept/fresh", O_WRONLY | O_APPEND, {m_root / "kept"}},
      {"a truncated file", "/kept/file", O_WRONLY, {m_root / "kept"}},
      {"a file appended to", "/kept/file", O_WRONLY | O_APPEND, {}},
      {"a file read", "/kept/file", O_RDONLY, {}},
  };
  for (const Case& c : cases) {
    hdfsFile file = hdfsOpenFile(m_fs, c.path, c.flags, 0, 0, 0);
    ASSERT_NE(file, nullptr) << c.what;
    if (c.flags != O_RDONLY) {
      EXPECT_EQ(hdfsWrite(m_fs, file, "data", 4), 4) << c.what;
    }
    synced_directories();
    EXPECT_EQ(hdfsFlush(m_fs, file), 0) << c.what;
    EXPECT_EQ(synced_directories(), inodes_of(c.synced)) << c.what;
    // Once is enough.
    EXPECT_EQ(hdfsFlush(m_fs, file), 0) << c.what;
    EXPECT_TRUE(synced_directories().empty()) << c.what;
    EXPECT_EQ(hdfsCloseFile(m_fs, file), 0) << c.what;
  }
}

TEST_F(SystemCallTest, FlushFailsUntilTheEntriesAreSynced) {
  hdfsFile file = hdfsOpenFile(m_fs, "/new", O_WRONLY, 0, 0, 0);
  ASSERT_NE(file, nullptr);
  g_failing_directory_sync = true;
  errno = 0;
  EXPECT_EQ(hdfsFlush(m_fs, file), -1);
  EXPECT_EQ(errno, EIO);
  synced_directories();
  EXPECT_EQ(hdfsFlush(m_fs, file), 0);
  EXPECT_EQ(synced_directories(), inodes_of({m_root}));
  EXPECT_EQ(hdfsCloseFile(m_fs, file), 0);
}

TEST_F(SystemCallTest, FirstFlushSyncsWhatTheOpenMadeWhereverItHasMovedSince) {
  // The open makes r1/made and the file in it; before the first flush, one of them is renamed.
  struct Case {
    const char* what;
    const char* from;
    const char* to;
    const char* removed; // a directory removed after the rename, when not empty
    const char* file;    // where the file is then
  };
  const Case cases[] = {
      {"the directory made", "/r1/made", "/r1/moved", "", "r1/moved/f"},
      {"the file", "/r1/made/f", "/r1/made/g", "", "r1/made/g"},
      {"a directory above", "/r1", "/r2", "", "r2/made/f"},
      // Nothing made leads to the file any more.
      {"the file out of the directory made, which goes", "/r1/made/f", "/f", "/r1/made", "f"},
  };
  for (const Case& c : cases) {
    std::filesystem::create_directory(m_root / "r1");
    hdfsFile file = hdfsOpenFile(m_fs, "/r1/made/f", O_WRONLY | O_APPEND, 0, 0, 0);
    ASSERT_NE(file, nullptr) << c.what;
    // The directories keep their inodes when they move.
    std::set<ino_t> made = inodes_of({m_root / "r1" / "made", m_root / "r1"});
    if (*c.removed != '\0')
      made = inodes_of({m_root / "r1" / "made"});
    ASSERT_EQ(hdfsRename(m_fs, c.from, c.to), 0) << c.what;
    if (*c.removed != '\0') {
      ASSERT_EQ(hdfsDelete(m_fs, c.removed), 0) << c.what;
    }
    EXPECT_EQ(hdfsWrite(m_fs, file, "first", 5), 5) << c.what;
    synced_directories();
    EXPECT_EQ(hdfsFlush(m_fs, file), 0) << c.what << ": " << std::strerror(errno);
    EXPECT_EQ(synced_directories(), made) << c.what;
    EXPECT_EQ(hdfsCloseFile(m_fs, file), 0) << c.what;
    EXPECT_EQ(contents(m_root / c.file), "first") << c.what;
    for (const auto& entry : std::filesystem::directory_iterator(m_root))
      std::filesystem::remove_all(entry.path());
  }
}

/// The descriptors the process holds.
size_t open_descriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

TEST_F(SystemCallTest, AFileToSyncHoldsOneDescriptorMoreWithinABound) {
  // With room for 160 descriptors, ten files at once keep one for their first flush; the
  // entries of any further file are synced as it is made, and it keeps none.
  struct rlimit limit = m_limit;
  limit.rlim_cur = 160;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  constexpr size_t KEPT = 10;
  std::vector<hdfsFile> files;
  auto create = [&](size_t i) {
    size_t before = open_descriptors();
    synced_directories();
    std::string path = "/d" + std::to_string(i) + "/e/f";
    hdfsFile file = hdfsOpenFile(m_fs, path.c_str(), O_WRONLY, 0, 0, 0);
    EXPECT_NE(file, nullptr) << path;
    files.push_back(file);
    return std::make_pair(open_descriptors() - before, synced_directories().size());
  };
  for (size_t i = 0; i < KEPT; ++i)
    EXPECT_EQ(create(i), std::make_pair(size_t{2}, size_t{0})) << "file " << i;
  EXPECT_EQ(create(KEPT), std::make_pair(size_t{1}, size_t{3})) << "a file past the bound";
  EXPECT_EQ(hdfsFlush(m_fs, files.back()), 0);
  EXPECT_TRUE(synced_directories().empty());

  // A file synced lets its descriptor go, and the next one keeps one again.
  size_t before = open_descriptors();
  EXPECT_EQ(hdfsFlush(m_fs, files.front()), 0);
  EXPECT_EQ(synced_directories().size(), 3u);
  EXPECT_EQ(open_descriptors(), before - 1);
  EXPECT_EQ(create(KEPT + 1), std::make_pair(size_t{2}, size_t{0}));
  for (hdfsFile file : files)
    EXPECT_EQ(hdfsCloseFile(m_fs, file), 0);
}

} // namespace
} // namespace Cindral::LocalHdfs
