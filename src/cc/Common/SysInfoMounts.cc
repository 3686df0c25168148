/*
 * Lists the mounted file systems and measures the space on them. The list is read once and kept
 * for the process until clear_list() is called, so later mounts do not show before that. usage()
 * does not use the list and asks the system on every call.
 */
#include "Common/SysInfoMounts.h"
#include "Common/SysInfoSource.h"

#include <sys/statvfs.h>

namespace Cindral {

namespace {

std::vector<SysInfoMounts::Mount> mount_list;
// A flag of its own, so that an empty list still counts as read.
bool mount_list_read = false;

String unescape(const String& field) {
  String out;
  for (size_t i = 0; i < field.size(); ++i) {
    // The kernel writes blanks in paths as octal escapes: \040 becomes 4 * 8 = 32, a space.
    // Limiting the first digit to 3 keeps the value within one byte, and anything else is copied
    // as it stands.
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
        field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
      out += (char)((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
    } else
      out += field[i];
  }
  return out;
}

} // namespace

bool SysInfoMounts::list(const std::vector<Mount>*& mounts) {
  if (!mount_list_read) {
    String text;
    // A failed read leaves the flag unset, so the next call tries again.
    if (!SysInfoSource::read_file("/proc/self/mounts", text))
      return false;
    mount_list = parse(text);
    mount_list_read = true;
  }
  // Callers get a pointer to the shared list, not a copy; clear_list() empties what they are
  // looking at.
  mounts = &mount_list;
  return true;
}

void SysInfoMounts::clear_list() {
  mount_list.clear();
  mount_list_read = false;
}

std::vector<SysInfoMounts::Mount> SysInfoMounts::parse(const String& text) {
  std::vector<Mount> mounts;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == String::npos)
      end = text.size();
    String fields[3];
    size_t at = pos;
    int n = 0;
    for (; n < 3; ++n) {
      while (at < end && (text[at] == ' ' || text[at] == '\t'))
        ++at;
      if (at >= end)
        break;
      size_t stop = text.find_first_of(" \t", at);
      if (stop == String::npos || stop > end)
        stop = end;
      // Decoded only after the split, so an escaped blank stays inside its field.
      fields[n] = unescape(text.substr(at, stop - at));
      at = stop;
    }
    // Lines with fewer than three fields are dropped.
    if (n == 3)
      mounts.push_back({fields[0], fields[1], fields[2]});
    pos = end + 1;
  }
  return mounts;
}

bool SysInfoMounts::matches(const String& dir, const char* prefix) {
  return dir.compare(0, String::traits_type::length(prefix), prefix) == 0;
}

double SysInfoMounts::use_fraction(uint64_t used, uint64_t avail) {
  uint64_t total = used + avail;
  if (total == 0)
    return 0.0;
  // Rounded up to a whole percent: 1 used and 2 available give 33 with a remainder, so 34 and a
  // result of 0.34.
  uint64_t pct = used * 100 / total;
  if ((used * 100) % total)
    ++pct;
  return (double)pct / 100.0;
}

bool SysInfoMounts::usage(const String& dir, Usage& usage) {
  struct statvfs st;
  if (statvfs(SysInfoSource::path(dir).c_str(), &st) != 0)
    return false;
  // The block counts are in units of f_frsize; f_bsize stands in when that is 0. The sizes below
  // are in KiB.
  uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  usage.total = (uint64_t)st.f_blocks * unit / 1024;
  usage.free = (uint64_t)st.f_bfree * unit / 1024;
  usage.avail = (uint64_t)st.f_bavail * unit / 1024;
  usage.used = usage.total - usage.free;
  usage.files = st.f_files;
  usage.free_files = st.f_ffree;
  // Based on used and avail rather than total, so blocks reserved for the superuser do not count
  // as available space.
  usage.use_fraction = use_fraction(usage.used, usage.avail);
  return true;
}

} // namespace Cindral
