#include "LocalRoot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace Cindral::LocalHdfs {
namespace {

constexpr time_t MTIME = 1234567890;

/// root/d holds: .hidden (file), a (directory), b (2-byte file), c (empty file), l (link to b).
class DirectoryTest : public LocalRoot {
protected:
  void SetUp() override {
    LocalRoot::SetUp();
    put(m_root / "d" / "b", "xx");
    put(m_root / "d" / "c", "");
    put(m_root / "d" / ".hidden", "h");
    std::filesystem::create_directories(m_root / "d" / "a");
    std::filesystem::create_symlink("b", m_root / "d" / "l");
    struct timespec times[2] = {{MTIME, 0}, {MTIME, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (m_root / "d" / "b").c_str(), times, 0), 0);
  }

  struct Listed {
    std::string name;
    char kind;
    tOffset size;
    bool operator==(const Listed&) const = default;
  };

  /// Lists `path`; an empty vector on failure, with *failed set.
  std::vector<Listed> list(const char* path, bool* failed = nullptr) {
    int count = -1;
    hdfsFileInfo* info = hdfsListDirectory(m_fs, path, &count);
    if (failed)
      *failed = info == nullptr;
    std::vector<Listed> listed;
    for (int i = 0; info != nullptr && i < count; ++i)
      listed.push_back({info[i].mName, static_cast<char>(info[i].mKind), info[i].mSize});
    hdfsFreeFileInfo(info, count);
    return listed;
  }
};

TEST_F(DirectoryTest, ListingIsSortedWithAbsoluteNames) {
  std::vector<Listed> expected = {
      {"/d/.hidden", 'F', 1}, {"/d/a", 'D', 0}, {"/d/b", 'F', 2},
      {"/d/c", 'F', 0},       {"/d/l", 'F', 1}, // the link itself: one byte, "b"
  };
  for (const char* spelling : {"/d", "d", "/d/", "//d//", "/a/../d", "./d/."})
    EXPECT_EQ(list(spelling), expected) << spelling;
  for (const char* spelling : {"/", ".", "d/.."})
    EXPECT_EQ(list(spelling), (std::vector<Listed>{{"/d", 'D', 0}})) << spelling;

  int count = 0;
  hdfsFileInfo* info = hdfsListDirectory(m_fs, "/d", &count);
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(count, 5);
  EXPECT_EQ(info[2].mLastMod, MTIME);
  hdfsFreeFileInfo(info, count);
}

TEST_F(DirectoryTest, EmptyDirectoryListsAsCountZeroWithoutRelease) {
  std::filesystem::create_directories(m_root / "empty");
  for (int round = 0; round < 2; ++round) {
    int count = -1;
    hdfsFileInfo* info = hdfsListDirectory(m_fs, "/empty", &count);
    EXPECT_NE(info, nullptr);
    EXPECT_EQ(count, 0);
    // Whether released or not, nothing leaks or breaks.
    if (round == 0)
      hdfsFreeFileInfo(info, count);
  }
}

TEST_F(DirectoryTest, ListingFailures) {
  struct Case {
    const char* path;
    int error;
  } cases[] = {
      {"/missing", ENOENT}, {"/d/a/missing", ENOENT}, {"/d/b", ENOTDIR}, {"/d/b/x", ENOTDIR},
      {"", EINVAL},         {nullptr, EINVAL},
  };
  for (const Case& c : cases) {
    int count = -1;
    errno = 0;
    EXPECT_EQ(hdfsListDirectory(m_fs, c.path, &count), nullptr) << c.path;
    EXPECT_EQ(errno, c.error) << (c.path ? c.path : "NULL");
    EXPECT_EQ(count, 0) << (c.path ? c.path : "NULL");
  }
  errno = 0;
  EXPECT_EQ(hdfsListDirectory(m_fs, "/d", nullptr), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(DirectoryTest, PathInfoAndExistence) {
  struct Case {
    const char* path;
    const char* name; // nullptr: does not exist
    char kind;
    tOffset size;
  } cases[] = {
      {"/d/b", "/d/b", 'F', 2},    {"d/b/", "/d/b", 'F', 2},  {"/d", "/d", 'D', 0},
      {"/d/a", "/d/a", 'D', 0},    {"/", "/", 'D', 0},        {"/d/l", "/d/l", 'F', 1},
      {"/missing", nullptr, 0, 0}, {"/d/b/x", nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    hdfsFileInfo* info = hdfsGetPathInfo(m_fs, c.path);
    EXPECT_EQ(hdfsExists(m_fs, c.path), c.name ? 0 : -1) << c.path;
    if (c.name == nullptr) {
      EXPECT_EQ(info, nullptr) << c.path;
      continue;
    }
    ASSERT_NE(info, nullptr) << c.path;
    EXPECT_STREQ(info->mName, c.name);
    EXPECT_EQ(info->mKind, c.kind) << c.path;
    EXPECT_EQ(info->mSize, c.size) << c.path;
    hdfsFreeFileInfo(info, 1);
  }
  hdfsFileInfo* info = hdfsGetPathInfo(m_fs, "/d/b");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->mLastMod, MTIME);
  hdfsFreeFileInfo(info, 1);

  struct Failure {
    const char* path;
    int error;
  } failures[] = {{"/missing", ENOENT}, {"/d/b/x", ENOTDIR}, {"", EINVAL}, {nullptr, EINVAL}};
  for (const Failure& f : failures) {
    errno = 0;
    EXPECT_EQ(hdfsGetPathInfo(m_fs, f.path), nullptr);
    EXPECT_EQ(errno, f.error) << (f.path ? f.path : "NULL");
    EXPECT_EQ(hdfsExists(m_fs, f.path), -1);
  }
}

TEST_F(DirectoryTest, CreateDirectoryMakesParentsAndAcceptsExisting) {
  EXPECT_EQ(hdfsCreateDirectory(m_fs, "/x/y/z"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(m_root / "x" / "y" / "z"));
  for (const char* existing : {"/x/y/z", "x/y/", "/d", "/"})
    EXPECT_EQ(hdfsCreateDirectory(m_fs, existing), 0) << existing;

  errno = 0;
  EXPECT_EQ(hdfsCreateDirectory(m_fs, "/d/b"), -1);
  EXPECT_TRUE(errno == EEXIST || errno == ENOTDIR) << std::strerror(errno);
  errno = 0;
  EXPECT_EQ(hdfsCreateDirectory(m_fs, "/d/b/sub"), -1);
  EXPECT_EQ(errno, ENOTDIR);
  errno = 0;
  EXPECT_EQ(hdfsCreateDirectory(m_fs, ""), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(contents(m_root / "d" / "b"), "xx");
}

TEST_F(DirectoryTest, NamesBeyondTheHostsLimitsAreRefusedBeforeAnythingIsMade) {
  // Sixteen levels of 255 bytes each ("/" and 254 names' bytes) reach 4,080 bytes.
  std::string deep;
  for (int level = 0; level < 16; ++level)
    deep += "/" + std::string(254, 'a' + level);
  const std::string longest_path = deep + "/" + std::string(15, 'z'); // 4,096 bytes
  const std::string longest_name = "/n/" + std::string(255, 'n');
  struct Case {
    std::string path;
    bool fits;
  } cases[] = {
      {longest_path, true},
      {longest_path + "z", false},
      {longest_name, true},
      {longest_name + "n", false},
      // The absolute form counts: a relative text of 4,096 bytes is one byte too long.
      {longest_path.substr(1) + "z", false},
      // And so does the text: this one reduces to "/d".
      {"/d" + std::string(4096, '/'), false},
  };
  for (const Case& c : cases) {
    for (int flags : {-1, O_WRONLY, O_WRONLY | O_APPEND}) {
      std::string label = c.path.substr(0, 20) + "... (" + std::to_string(c.path.size()) +
                          " bytes) flags " + std::to_string(flags);
      auto before = snapshot(m_root);
      errno = 0;
      bool made;
      if (flags < 0) {
        made = hdfsCreateDirectory(m_fs, c.path.c_str()) == 0;
      } else {
        hdfsFile file = hdfsOpenFile(m_fs, c.path.c_str(), flags, 0, 0, 0);
        made = file != nullptr && hdfsCloseFile(m_fs, file) == 0;
      }
      int error = errno;
      EXPECT_EQ(made, c.fits) << label << ": " << std::strerror(error);
      EXPECT_EQ(hdfsExists(m_fs, c.path.c_str()), c.fits ? 0 : -1) << label;
      if (c.fits) {
        EXPECT_EQ(hdfsDelete(m_fs, c.path.c_str()), 0) << label;
      } else {
        EXPECT_EQ(error, ENAMETOOLONG) << label << ": " << std::strerror(error);
        EXPECT_EQ(snapshot(m_root), before) << label;
      }
    }
  }
}

TEST_F(DirectoryTest, DeleteRemovesFilesAndEmptyDirectoriesOnly) {
  EXPECT_EQ(hdfsDelete(m_fs, "/d/b"), 0);
  EXPECT_FALSE(std::filesystem::exists(m_root / "d" / "b"));
  EXPECT_EQ(hdfsDelete(m_fs, "d/a/"), 0);
  EXPECT_FALSE(std::filesystem::exists(m_root / "d" / "a"));

  struct Case {
    const char* path;
    int error;
  } cases[] = {
      {"/d", ENOTEMPTY}, {"/d/b", ENOENT}, {"/missing/x", ENOENT}, {"/d/c/x", ENOTDIR},
      {"/", EPERM},      {".", EPERM},     {"/d/..", EPERM},       {"//", EPERM},
      {"/.", EPERM},     {"/./", EPERM},   {"d/../", EPERM},       {"", EINVAL},
      {nullptr, EINVAL},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(hdfsDelete(m_fs, c.path), -1) << (c.path ? c.path : "NULL");
    EXPECT_EQ(errno, c.error) << (c.path ? c.path : "NULL") << ": " << std::strerror(errno);
  }
  EXPECT_TRUE(std::filesystem::exists(m_root / "d" / "c"));
  EXPECT_TRUE(std::filesystem::is_directory(m_root));
}

TEST_F(DirectoryTest, RenameMovesAsRenameDoes) {
  EXPECT_EQ(hdfsRename(m_fs, "/d/b", "/d/a/moved"), 0);
  EXPECT_FALSE(std::filesystem::exists(m_root / "d" / "b"));
  EXPECT_EQ(contents(m_root / "d" / "a" / "moved"), "xx");
  EXPECT_EQ(hdfsRename(m_fs, "d/a", "e"), 0);
  EXPECT_EQ(contents(m_root / "e" / "moved"), "xx");

  struct Case {
    const char* from;
    const char* to;
    int error;
  } cases[] = {
      {"/missing", "/x", ENOENT}, {"/d/c", "/nodir/x", ENOENT}, {"/", "/x", EBUSY},
      {"/d/c", "/", EBUSY},       {"/.", "/x", EBUSY},          {"/d/..", "/x", EBUSY},
      {"/d/c", "//", EBUSY},      {"/d/c", "d/./..", EBUSY},    {"", "/x", EINVAL},
      {"/d/c", nullptr, EINVAL},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(hdfsRename(m_fs, c.from, c.to), -1) << c.from;
    EXPECT_EQ(errno, c.error) << c.from << ": " << std::strerror(errno);
  }
  EXPECT_TRUE(std::filesystem::exists(m_root / "d" / "c"));
}

} // namespace
} // namespace Cindral::LocalHdfs
