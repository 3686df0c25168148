#pragma once

#include "Common/String.h"

#include <cstdint>
#include <iosfwd>

namespace Cindral {

/// The operating system: kernel name, release and architecture, and the
/// distribution. Read once per process through System::os_info().
class OsInfo {
public:
  /// Fills every field from the host; returns this record.
  OsInfo& init();

  /// Reads the first three numbers of a release text such as
  /// "3.10.0-957.el7.x86_64" (3, 10, 0): a decimal number at the start, then
  /// one character skipped and the next number, then one more skipped and
  /// the third. A position without digits, or past the end, reads as 0.
  static void parse_version(const String& version, uint16_t& major, uint16_t& minor,
                            uint16_t& micro);

  bool operator==(const OsInfo& other) const = default;

  String name;
  String version;
  uint16_t version_major{};
  uint16_t version_minor{};
  uint16_t version_micro{};
  String arch;
  String machine;
  String description;
  String patch_level;
  String vendor;
  String vendor_version;
  String vendor_name;
  String code_name;
};

std::ostream& operator<<(std::ostream& out, const OsInfo& info);

} // namespace Cindral
