/*
 * Describes the host's processors from the kernel's text files. The description and the socket ids
 * come from one pass over /proc/cpuinfo, while the processor count prefers the kernel's list of
 * present processors and falls back step by step. The socket figures are worked out last, since
 * they depend on the final count.
 */
#include "Common/SysInfoCpu.h"
#include "Common/SysInfoSource.h"

#include <cstdlib>
#include <set>
#include <unistd.h>
#include <vector>

namespace Cindral {

namespace {

/// Splits a "key<tabs>: value" line of /proc/cpuinfo.
bool split_field(const String& line, String& key, String& value) {
  size_t colon = line.find(':');
  if (colon == String::npos)
    return false;
  key = line.substr(0, colon);
  // The kernel pads keys with tabs before the colon, and the comparisons in read() need the bare
  // key.
  while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
    key.pop_back();
  size_t value_start = line.find_first_not_of(" \t", colon + 1);
  value = value_start == String::npos ? String() : line.substr(value_start);
  return true;
}

} // namespace

// Walks the list one item at a time, a single number being a range of one: "0-3,8" adds 4 and then
// 1, giving 5. An empty text gives -1, not 0.
int32_t SysInfoCpu::count_cpu_list(const String& list) {
  const char* p = list.c_str();
  int64_t count = 0;
  bool any = false;
  while (*p && *p != '\n') {
    char* end;
    if (*p < '0' || *p > '9')
      return -1;
    long first = strtol(p, &end, 10);
    long last = first;
    p = end;
    if (*p == '-') {
      ++p;
      if (*p < '0' || *p > '9')
        return -1;
      last = strtol(p, &end, 10);
      p = end;
      if (last < first)
        return -1;
    }
    count += last - first + 1;
    if (count > INT32_MAX)
      return -1;
    any = true;
    if (*p == ',')
      ++p;
    else if (*p && *p != '\n')
      return -1;
  }
  return any ? (int32_t)count : -1;
}

bool SysInfoCpu::read() {
  vendor.clear();
  model.clear();
  mhz = 0;
  cache_size = 0;

  std::vector<String> lines;
  bool readable = SysInfoSource::read_lines("/proc/cpuinfo", lines);
  int32_t processors = 0;
  std::set<String> physical_ids;
  String key, value;
  for (const String& line : lines) {
    if (!split_field(line, key, value))
      continue;
    if (key == "processor")
      ++processors;
    else if (key == "physical id")
      physical_ids.insert(value);
    // Socket ids are gathered above this check because they are needed from every processor, not
    // just the first.
    if (processors > 1)
      continue; // the description comes from the first processor
    // The numeric fields below stop at the first character that is not a digit, so a speed of
    // 2394.45 is stored as 2394 and the unit after the cache size is ignored.
    if (key == "vendor_id") {
      if (value == "GenuineIntel")
        vendor = "Intel";
      else if (value == "AuthenticAMD")
        vendor = "AMD";
      else
        vendor = value;
    } else if (key == "model name")
      model = value;
    else if (key == "cpu MHz")
      mhz = (int32_t)strtol(value.c_str(), nullptr, 10);
    else if (key == "cache size")
      cache_size = strtoull(value.c_str(), nullptr, 10);
  }

  String present;
  total_cores = -1;
  if (SysInfoSource::read_line("/sys/devices/system/cpu/present", present))
    total_cores = count_cpu_list(present);
  // Each fallback runs only while the count is below 1: the processor lines, then sysconf, then a
  // plain 1.
  if (total_cores < 1)
    total_cores = processors;
  if (total_cores < 1)
    total_cores = (int32_t)sysconf(_SC_NPROCESSORS_CONF);
  if (total_cores < 1)
    total_cores = 1;

  // Without socket ids one socket is assumed. The limit below keeps cores_per_socket at 1 or more;
  // 16 processors with 2 ids give 8.
  total_sockets = physical_ids.empty() ? 1 : (int32_t)physical_ids.size();
  if (total_sockets > total_cores)
    total_sockets = total_cores;
  cores_per_socket = total_cores / total_sockets;
  return readable;
}

} // namespace Cindral
