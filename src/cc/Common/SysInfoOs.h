#pragma once

#include "Common/String.h"

#include <map>

namespace Cindral {

/// The operating system: the kernel's name, release and architecture (from
/// /proc/sys/kernel, else uname) and the distribution (from /etc/os-release,
/// else /usr/lib/os-release).
struct SysInfoOs {
  String name;           ///< "Linux"
  String version;        ///< the kernel release, "6.1.0-18-amd64"
  String arch;           ///< "x86_64"
  String machine;        ///< "x86_64"
  String description;    ///< PRETTY_NAME, "Debian GNU/Linux 12 (bookworm)"
  String patch_level;    ///< "unknown": Linux has none
  String vendor;         ///< NAME, "Debian GNU/Linux"
  String vendor_version; ///< VERSION_ID, "12"
  String vendor_name;    ///< the kernel's name again, "Linux"
  String code_name;      ///< VERSION_CODENAME, "bookworm"

  /// Fills every field. Returns false when neither /proc/sys/kernel nor
  /// uname gives the kernel's name and release.
  bool read();

  /// The KEY=value assignments of an os-release text, values unquoted.
  static std::map<String, String> parse_os_release(const String& text);
};

} // namespace Cindral
