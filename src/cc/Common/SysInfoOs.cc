/*
 * Gathers the kernel's identity and the distribution's description into one record. read() prefers
 * the files reached through SysInfoSource and falls back to uname separately for name, release and
 * architecture. It then passes the os-release text to parse_os_release() and copies four keys from
 * the resulting map. Missing distribution data leaves those fields empty and does not make read()
 * fail.
 */
#include "Common/SysInfoOs.h"
#include "Common/SysInfoSource.h"

#include <sys/utsname.h>

namespace Cindral {

std::map<String, String> SysInfoOs::parse_os_release(const String& text) {
  std::map<String, String> vars;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == String::npos)
      end = text.size();
    String line = text.substr(start, end - start);
    start = end + 1;
    size_t first = line.find_first_not_of(" \t");
    if (first == String::npos || line[first] == '#')
      continue;
    size_t eq = line.find('=', first);
    if (eq == String::npos)
      continue;
    String key = line.substr(first, eq - first);
    String value;
    // Holds the open quote character, or 0 outside quotes. Quotes may open and close within a
    // value, so A="x y"z gives "x yz". A backslash escapes the next character except inside single
    // quotes, where it is kept.
    char quote = 0;
    for (size_t i = eq + 1; i < line.size(); ++i) {
      char c = line[i];
      if (quote) {
        if (c == quote)
          quote = 0;
        else if (c == '\\' && quote == '"' && i + 1 < line.size())
          value += line[++i];
        else
          value += c;
      } else if (c == '"' || c == '\'')
        quote = c;
      else if (c == '\\' && i + 1 < line.size())
        value += line[++i];
      else if (c == ' ' || c == '\t')
        break;
      else
        value += c;
    }
    // A key assigned twice keeps its last value.
    vars[key] = value;
  }
  return vars;
}

bool SysInfoOs::read() {
  struct utsname uts {};
  bool have_uts = ::uname(&uts) == 0;

  bool have_name = SysInfoSource::read_line("/proc/sys/kernel/ostype", name);
  if (!have_name && have_uts) {
    name = uts.sysname;
    have_name = true;
  }
  bool have_version = SysInfoSource::read_line("/proc/sys/kernel/osrelease", version);
  if (!have_version && have_uts) {
    version = uts.release;
    have_version = true;
  }
  // Not every kernel offers this file, so uname's machine name stands in; the architecture has no
  // say in the return value.
  if (!SysInfoSource::read_line("/proc/sys/kernel/arch", arch))
    arch = have_uts ? uts.machine : "";
  machine = arch;
  patch_level = "unknown";
  vendor_name = name;

  String text;
  if (!SysInfoSource::read_file("/etc/os-release", text))
    SysInfoSource::read_file("/usr/lib/os-release", text);
  std::map<String, String> vars = parse_os_release(text);
  // A key absent from the map yields an empty string through operator[].
  description = vars["PRETTY_NAME"];
  vendor = vars["NAME"];
  vendor_version = vars["VERSION_ID"];
  code_name = vars["VERSION_CODENAME"];
  return have_name && have_version;
}

} // namespace Cindral
