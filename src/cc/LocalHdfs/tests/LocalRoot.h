#pragma once

#include "hdfs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace Cindral::LocalHdfs {

/// A fixture with a fresh directory of its own holding "root" (the connection's root) and
/// "outside" (a sibling the library must never reach), and a connection to the root.
class LocalRoot : public ::testing::Test {
protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/localhdfs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_base = pattern;
    m_root = m_base / "root";
    m_outside = m_base / "outside";
    std::filesystem::create_directories(m_root);
    std::filesystem::create_directories(m_outside);
    m_fs = hdfsConnectNewInstance(m_root.c_str(), 0);
    ASSERT_NE(m_fs, nullptr);
  }

  void TearDown() override {
    if (m_fs != nullptr)
      hdfsDisconnect(m_fs);
    std::error_code ignored;
    std::filesystem::remove_all(m_base, ignored);
  }

  /// Writes a file of the host (parents created).
  static void put(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
  }

  /// The content of a file of the host.
  static std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  /// Every path below `dir` (links not followed) with the content of each regular file.
  static std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> seen;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      std::string relative = entry.path().lexically_relative(dir).string();
      seen[relative] = entry.is_regular_file() && !entry.is_symlink() ? contents(entry.path()) : "";
    }
    return seen;
  }

  /// Reads a whole file through the library.
  std::string read_all(const char* path) {
    hdfsFile file = hdfsOpenFile(m_fs, path, O_RDONLY, 0, 0, 0);
    if (file == nullptr)
      return "<open failed>";
    std::string data;
    char buffer[4096];
    tSize n;
    while ((n = hdfsRead(m_fs, file, buffer, sizeof buffer)) > 0)
      data.append(buffer, n);
    hdfsCloseFile(m_fs, file);
    return n == 0 ? data : "<read failed>";
  }

  std::filesystem::path m_base;
  std::filesystem::path m_root;
  std::filesystem::path m_outside;
  hdfsFS m_fs = nullptr;
};

} // namespace Cindral::LocalHdfs
