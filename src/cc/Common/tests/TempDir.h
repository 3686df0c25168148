#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace Cindral {

/// A fresh directory under the system's temporary directory, named after `prefix`, removed with
/// its contents when the object goes.
class TempDir {
public:
  explicit TempDir(const std::string& prefix = "cindral-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot make a temporary directory like " + pattern);
    m_path = pattern;
  }

  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }

  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }

  /// The path of `name` inside the directory.
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

  /// Writes `content` to the file `name` inside the directory, replacing it, and returns its
  /// path.
  std::string write(const std::string& name, const std::string& content) const {
    std::string path = *this / name;
    std::ofstream(path, std::ios::trunc) << content;
    return path;
  }

  /// The content of the file `name` inside the directory; empty when there is none.
  std::string read(const std::string& name) const {
    std::ifstream in(*this / name);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

private:
  std::string m_path;
};

} // namespace Cindral
