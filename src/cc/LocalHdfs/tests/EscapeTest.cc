#include "LocalRoot.h"

#include <algorithm>
#include <functional>
#include <set>
#include <sys/stat.h>

namespace Cindral::LocalHdfs {
namespace {

/// The root holds links that lead out: "out" to the sibling directory "outside", "rel" to it by
/// a relative target, "secretlink" to the file outside/secret, "d/up" to it from one level down,
/// and "etc" to the host's /etc. Nothing done through the library may create, read, change or
/// remove anything outside the root.
class EscapeTest : public LocalRoot {
protected:
  void SetUp() override {
    LocalRoot::SetUp();
    put(m_outside / "secret", "secret");
    std::filesystem::create_directories(m_outside / "sub");
    put(m_root / "inside", "inside");
    std::filesystem::create_directories(m_root / "d");
    std::filesystem::create_directory_symlink(m_outside, m_root / "out");
    std::filesystem::create_directory_symlink("../outside", m_root / "rel");
    std::filesystem::create_symlink(m_outside / "secret", m_root / "secretlink");
    std::filesystem::create_directory_symlink("../../outside", m_root / "d" / "up");
    std::filesystem::create_directory_symlink("/etc", m_root / "etc");
    std::filesystem::create_directories(m_root / "plain");
    std::filesystem::create_symlink("inside", m_root / "inlink");
    std::filesystem::create_directory_symlink("plain", m_root / "dlink");
    m_before = snapshot(m_outside);
    ASSERT_EQ(::stat("/etc/passwd", &m_passwd), 0);
  }

  void TearDown() override {
    EXPECT_EQ(snapshot(m_outside), m_before) << "something outside the root changed";
    std::set<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(m_base))
      beside.insert(entry.path().filename().string());
    EXPECT_EQ(beside, (std::set<std::string>{"outside", "root"}));
    struct stat passwd;
    ASSERT_EQ(::stat("/etc/passwd", &passwd), 0);
    EXPECT_EQ(passwd.st_size, m_passwd.st_size);
    EXPECT_EQ(passwd.st_mtim.tv_sec, m_passwd.st_mtim.tv_sec);
    EXPECT_FALSE(std::filesystem::exists("/etc/made-through-the-root"));
    LocalRoot::TearDown();
  }

  struct Operation {
    const char* name;
    bool mutates;
    std::function<bool(const char* path)> succeeds;
  };

  std::vector<Operation> operations() {
    auto open = [this](const char* path, int flags) {
      hdfsFile file = hdfsOpenFile(m_fs, path, flags, 0, 0, 0);
      if (file == nullptr)
        return false;
      int saved = errno;
      hdfsCloseFile(m_fs, file);
      errno = saved;
      return true;
    };
    return {
        {"open to read", false, [=](const char* p) { return open(p, O_RDONLY); }},
        {"open to write", true, [=](const char* p) { return open(p, O_WRONLY); }},
        {"open to append", true, [=](const char* p) { return open(p, O_WRONLY | O_APPEND); }},
        {"exists", false, [this](const char* p) { return hdfsExists(m_fs, p) == 0; }},
        {"path info", false,
         [this](const char* p) {
           hdfsFileInfo* info = hdfsGetPathInfo(m_fs, p);
           hdfsFreeFileInfo(info, 1);
           return info != nullptr;
         }},
        {"list", false,
         [this](const char* p) {
           int count = 0;
           hdfsFileInfo* info = hdfsListDirectory(m_fs, p, &count);
           hdfsFreeFileInfo(info, count);
           return info != nullptr;
         }},
        {"create directory", true,
         [this](const char* p) { return hdfsCreateDirectory(m_fs, p) == 0; }},
        {"delete", true, [this](const char* p) { return hdfsDelete(m_fs, p) == 0; }},
        {"rename from", true, [this](const char* p) { return hdfsRename(m_fs, p, "/got") == 0; }},
        {"rename to", true, [this](const char* p) { return hdfsRename(m_fs, "/inside", p) == 0; }},
    };
  }

  std::map<std::string, std::string> m_before;
  struct stat m_passwd;
};

TEST_F(EscapeTest, PathsLeadingOutAreRefusedByEveryOperation) {
  struct Case {
    const char* path;
    bool host; // reaches the host's own files: tried only with operations that change nothing
  } cases[] = {
      {"..", false},
      {"/..", false},
      {"/../..", false},
      {"../outside/secret", false},
      {"/../outside/sub", false},
      {"d/../../outside/secret", false},
      {"/d/../../outside/made", false},
      {"../made", false},
      {"out/secret", false},
      {"out/sub", false},
      {"out/made", false},
      {"out/sub/made/deeper", false},
      {"rel/secret", false},
      {"/d/up/secret", false},
      {"/d/up/made", false},
      {"secretlink/x", false},
      {"etc/passwd", true},
      {"/etc/hostname/", true},
      {"etc/made-through-the-root", false},
  };
  for (const Case& c : cases) {
    for (const Operation& op : operations()) {
      if (c.host && op.mutates)
        continue;
      errno = 0;
      EXPECT_FALSE(op.succeeds(c.path)) << op.name << " " << c.path;
      EXPECT_EQ(errno, EACCES) << op.name << " " << c.path << ": " << std::strerror(errno);
    }
  }
  EXPECT_EQ(contents(m_root / "inside"), "inside");
}

TEST_F(EscapeTest, LinksAreNeverFollowed) {
  // Reading or writing a link to a file, listing a link to a directory, or making a directory
  // where a link stands is refused, wherever the link points, inside the root included.
  struct Case {
    const char* op;
    const char* path;
  } cases[] = {
      {"open to read", "secretlink"},
      {"open to write", "/secretlink"},
      {"open to append", "secretlink"},
      {"list", "out"},
      {"list", "/rel/"},
      {"list", "d/up"},
      {"list", "etc"},
      {"open to read", "etc"},
      {"create directory", "out"},
      {"create directory", "d/up"},
      {"open to read", "inlink"},
      {"open to write", "inlink"},
      {"list", "dlink"},
      {"open to write", "dlink/f"},
      {"create directory", "dlink/x"},
      {"exists", "dlink/x"},
  };
  std::vector<Operation> ops = operations();
  for (const Case& c : cases) {
    auto op = std::find_if(ops.begin(), ops.end(),
                           [&](const Operation& o) { return std::string(o.name) == c.op; });
    ASSERT_NE(op, ops.end()) << c.op;
    errno = 0;
    EXPECT_FALSE(op->succeeds(c.path)) << c.op << " " << c.path;
    EXPECT_EQ(errno, EACCES) << c.op << " " << c.path << ": " << std::strerror(errno);
  }
  EXPECT_EQ(contents(m_root / "inside"), "inside");
  EXPECT_TRUE(std::filesystem::is_empty(m_root / "plain"));
}

TEST_F(EscapeTest, LinksThemselvesStayInsideTheRoot) {
  // A link is an entry of the root like any other: it can be described, renamed and removed,
  // and doing so touches only the link.
  EXPECT_EQ(hdfsExists(m_fs, "/out"), 0);
  hdfsFileInfo* info = hdfsGetPathInfo(m_fs, "/out");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->mKind, kObjectKindFile);
  hdfsFreeFileInfo(info, 1);

  EXPECT_EQ(hdfsRename(m_fs, "/out", "/moved-link"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(m_root / "moved-link"));
  EXPECT_EQ(hdfsDelete(m_fs, "/moved-link"), 0);
  EXPECT_EQ(hdfsDelete(m_fs, "/secretlink"), 0);
  EXPECT_EQ(hdfsDelete(m_fs, "/etc"), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(m_root / "secretlink")));

  // Emptying the tree the way the broker's rmdir does, deleting what the listing names, depth
  // first, removes the links and nothing they point at.
  std::function<void(const std::string&)> remove_tree = [&](const std::string& dir) {
    int count = 0;
    hdfsFileInfo* list = hdfsListDirectory(m_fs, dir.c_str(), &count);
    ASSERT_NE(list, nullptr) << dir;
    for (int i = 0; i < count; ++i) {
      if (list[i].mKind == kObjectKindDirectory) {
        remove_tree(list[i].mName);
      } else {
        EXPECT_EQ(hdfsDelete(m_fs, list[i].mName), 0) << list[i].mName;
      }
    }
    if (count > 0)
      hdfsFreeFileInfo(list, count);
    if (dir != "/") {
      EXPECT_EQ(hdfsDelete(m_fs, dir.c_str()), 0) << dir;
    }
  };
  remove_tree("/");
  EXPECT_TRUE(std::filesystem::is_empty(m_root));
}

} // namespace
} // namespace Cindral::LocalHdfs
