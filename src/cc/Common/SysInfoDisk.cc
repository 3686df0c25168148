/*
 * Finds the one row of /proc/diskstats that belongs to a file system and takes its counters.
 * read() tries the device's own name, then the name its symbolic link leads to, then the device
 * numbers of the mount directory, and stops at the first match. parse() does each lookup on the
 * same text.
 */
#include "Common/SysInfoDisk.h"
#include "Common/SysInfoSource.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace Cindral {

namespace {

String base_name(const String& path) {
  size_t slash = path.rfind('/');
  return slash == String::npos ? path : path.substr(slash + 1);
}

} // namespace

bool SysInfoDisk::parse(const String& diskstats, const String& name, unsigned major,
                        unsigned minor) {
  size_t pos = 0;
  while (pos < diskstats.size()) {
    size_t end = diskstats.find('\n', pos);
    if (end == String::npos)
      end = diskstats.size();
    String line = diskstats.substr(pos, end - pos);
    pos = end + 1;
    unsigned row_major, row_minor;
    char row_name[64];
    unsigned long long v[7];
    // major minor name reads merged sectors ms writes merged sectors ...
    int n = sscanf(line.c_str(), " %u %u %63s %llu %llu %llu %llu %llu %llu %llu", &row_major,
                   &row_minor, row_name, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
    // Rows with fewer columns are skipped. The merged counts and the read time are scanned only to
    // reach the columns after them.
    if (n != 10)
      continue;
    // An empty name switches the match from names to device numbers.
    if (name.empty() ? (row_major != major || row_minor != minor) : name != row_name)
      continue;
    reads = v[0];
    // The kernel counts sectors of 512 bytes here whatever the device's own sector size: 8 sectors
    // are 4096 bytes.
    read_bytes = v[2] * 512;
    writes = v[4];
    write_bytes = v[6] * 512;
    return true;
  }
  return false;
}

bool SysInfoDisk::read(const String& device, const String& dir) {
  String diskstats;
  if (!SysInfoSource::read_file("/proc/diskstats", diskstats))
    return false;
  // With another root set, realpath and stat would still look at the running machine, so only the
  // plain name is tried.
  bool live = SysInfoSource::root().empty();
  if (device.compare(0, 5, "/dev/") == 0) {
    if (parse(diskstats, base_name(device)))
      return true;
    char resolved[PATH_MAX];
    if (live && realpath(device.c_str(), resolved) && parse(diskstats, base_name(resolved)))
      return true;
  }
  if (live) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && parse(diskstats, "", major(st.st_dev), minor(st.st_dev)))
      return true;
  }
  // Set last, because the failed lookups above may have left another error behind.
  errno = ENXIO;
  return false;
}

} // namespace Cindral
