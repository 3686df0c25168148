/*
 * Creates a uniquely named directory under TMPDIR, or /tmp when that is unset or empty, and
 * removes it with its contents on destruction.
 */
#include "FsBroker/tests/support/TempDir.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace Cindral::FsBroker::Test {

TempDir::TempDir(const char* prefix) {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  if (!mkdtemp(name.data()))
    throw std::runtime_error("mkdtemp " + pattern + ": " + strerror(errno));
  m_path = name.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

} // namespace Cindral::FsBroker::Test
