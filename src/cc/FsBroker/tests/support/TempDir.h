#pragma once

#include <string>

namespace Cindral::FsBroker::Test {

/// A directory of its own under $TMPDIR (or /tmp), removed with everything in it when the
/// object goes.
class TempDir {
public:
  explicit TempDir(const char* prefix = "cindral");
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& path() const { return m_path; }

private:
  std::string m_path;
};

} // namespace Cindral::FsBroker::Test
