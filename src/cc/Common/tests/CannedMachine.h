#pragma once

#include "Common/SysInfoMounts.h"
#include "Common/SysInfoSource.h"
#include "Common/tests/TempDir.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace Cindral {

/// A private copy of the canned machine under tests/data/stats that the
/// host-information layer reads while the object lives; its files may be
/// rewritten or removed between samples.
class CannedMachine {
public:
  CannedMachine() {
    std::filesystem::copy(CINDRAL_TEST_DATA_DIR "/stats", m_dir.path(),
                          std::filesystem::copy_options::recursive);
    m_previous = SysInfoSource::set_root(m_dir.path());
    SysInfoMounts::clear_list();
  }

  ~CannedMachine() {
    SysInfoSource::set_root(m_previous);
    SysInfoMounts::clear_list();
  }

  CannedMachine(const CannedMachine&) = delete;
  CannedMachine& operator=(const CannedMachine&) = delete;

  void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(m_dir.path() + path).parent_path());
    std::ofstream(m_dir.path() + path, std::ios::trunc) << text;
  }

  void remove(const std::string& path) { std::filesystem::remove(m_dir.path() + path); }

private:
  TempDir m_dir{"stats"};
  std::string m_previous;
};

} // namespace Cindral
