#include "LocalRoot.h"

#include <functional>
#include <unistd.h>

namespace Cindral::LocalHdfs {
namespace {

using ConnectionTest = LocalRoot;

TEST_F(ConnectionTest, PathAndUriNameTheRootAndCreateIt) {
  for (std::string scheme : {"", "file://"}) {
    std::filesystem::path root = m_base / ("new" + std::to_string(scheme.size())) / "nested";
    hdfsFS fs = hdfsConnectNewInstance((scheme + root.string()).c_str(), 0);
    ASSERT_NE(fs, nullptr) << scheme;
    EXPECT_TRUE(std::filesystem::is_directory(root));
    EXPECT_EQ(hdfsCreateDirectory(fs, "/made"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(root / "made"));
    EXPECT_EQ(hdfsDisconnect(fs), 0);
  }
}

TEST_F(ConnectionTest, DefaultIsFsLocalBelowTheWorkingDirectory) {
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(m_base);
  hdfsFS fs = hdfsConnectNewInstance("default", 8020);
  std::filesystem::current_path(previous);
  ASSERT_NE(fs, nullptr);
  // The root stays where it was found, whatever the working directory is now.
  EXPECT_EQ(hdfsCreateDirectory(fs, "/made"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(m_base / "fs" / "local" / "made"));
  hdfsDisconnect(fs);
}

TEST_F(ConnectionTest, UnusableHostsAreRefused) {
  put(m_base / "plain", "x");
  std::string below_file = (m_base / "plain" / "below").string();
  struct Case {
    const char* host;
    int error;
  } cases[] = {
      {nullptr, EINVAL},
      {"", EINVAL},
      {"relative/dir", EINVAL},
      {"namenode.example.com", EINVAL},
      {"file://", EINVAL},
      {"file://relative/dir", EINVAL},
      {below_file.c_str(), ENOTDIR},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(hdfsConnectNewInstance(c.host, 0), nullptr) << (c.host ? c.host : "NULL");
    EXPECT_EQ(errno, c.error) << (c.host ? c.host : "NULL");
  }
}

TEST_F(ConnectionTest, EveryCallWithoutConnectionFailsWithIoError) {
  hdfsFile file = hdfsOpenFile(m_fs, "/f", O_WRONLY, 0, 0, 0);
  ASSERT_NE(file, nullptr);
  char buffer[8] = {};
  int count = 5;
  struct Case {
    const char* call;
    std::function<bool()> failed;
  } cases[] = {
      {"OpenFile", [&] { return hdfsOpenFile(nullptr, "/f", O_RDONLY, 0, 0, 0) == nullptr; }},
      {"CloseFile", [&] { return hdfsCloseFile(nullptr, nullptr) == -1; }},
      {"Tell", [&] { return hdfsTell(nullptr, file) == -1; }},
      {"Read", [&] { return hdfsRead(nullptr, file, buffer, 8) == -1; }},
      {"Pread", [&] { return hdfsPread(nullptr, file, 0, buffer, 8) == -1; }},
      {"Write", [&] { return hdfsWrite(nullptr, file, buffer, 8) == -1; }},
      {"Flush", [&] { return hdfsFlush(nullptr, file) == -1; }},
      {"Seek", [&] { return hdfsSeek(nullptr, file, 0) == -1; }},
      {"Exists", [&] { return hdfsExists(nullptr, "/f") == -1; }},
      {"GetPathInfo", [&] { return hdfsGetPathInfo(nullptr, "/f") == nullptr; }},
      {"ListDirectory",
       [&] { return hdfsListDirectory(nullptr, "/", &count) == nullptr && count == 0; }},
      {"CreateDirectory", [&] { return hdfsCreateDirectory(nullptr, "/d") == -1; }},
      {"Delete", [&] { return hdfsDelete(nullptr, "/f") == -1; }},
      {"Rename", [&] { return hdfsRename(nullptr, "/f", "/g") == -1; }},
      {"Disconnect", [&] { return hdfsDisconnect(nullptr) == -1; }},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_TRUE(c.failed()) << c.call;
    EXPECT_EQ(errno, EIO) << c.call;
  }
  // The handle passed along was not disturbed.
  EXPECT_EQ(hdfsWrite(m_fs, file, "abc", 3), 3);
  EXPECT_EQ(hdfsCloseFile(m_fs, file), 0);
  EXPECT_EQ(contents(m_root / "f"), "abc");
}

TEST_F(ConnectionTest, FilesMayBeClosedAfterDisconnecting) {
  hdfsFS fs = hdfsConnectNewInstance(m_root.c_str(), 0);
  ASSERT_NE(fs, nullptr);
  hdfsFile file = hdfsOpenFile(fs, "/kept", O_WRONLY, 0, 0, 0);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(hdfsWrite(fs, file, "data", 4), 4);
  EXPECT_EQ(hdfsDisconnect(fs), 0);
  EXPECT_EQ(hdfsCloseFile(fs, file), 0);
  EXPECT_EQ(contents(m_root / "kept"), "data");
}

} // namespace
} // namespace Cindral::LocalHdfs
