/*
 * Gathers memory and swap figures from the kernel's text files, each parsed by a function that
 * works on plain text. read_memory() and read_swap() both go through parse_meminfo(), so either
 * one updates the memory and the swap sizes. The installed memory is derived afterwards, because
 * its fallback needs the total just read.
 */
#include "Common/SysInfoMem.h"
#include "Common/SysInfoSource.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace Cindral {

namespace {

/// Calls `fn(name, rest)` for every line, `name` being the text before the
/// first ':' or blank.
template <typename Fn>
void for_each_line(const String& text, Fn fn) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == String::npos)
      end = text.size();
    // One search serves both formats, "MemTotal: 1024 kB" and "pswpin 12". A line without a
    // separator finds one in a later line or none at all, and is skipped.
    size_t sep = text.find_first_of(": ", pos);
    if (sep != String::npos && sep < end)
      fn(text.substr(pos, sep - pos), text.substr(sep + 1, end - sep - 1));
    pos = end + 1;
  }
}

uint64_t number(const String& text) {
  return strtoull(text.c_str(), nullptr, 10);
}

} // namespace

bool SysInfoMem::parse_meminfo(const String& text) {
  bool have_total = false;
  for_each_line(text, [&](const String& name, const String& rest) {
    // strtoull skips the padding and stops at the unit, so "  1024 kB" gives 1024 and is stored as
    // 1048576 bytes.
    uint64_t kib = number(rest) * 1024;
    if (name == "MemTotal") {
      total = kib;
      have_total = true;
    } else if (name == "MemFree")
      free = kib;
    else if (name == "Buffers")
      buffers = kib;
    else if (name == "Cached")
      cached = kib;
    else if (name == "SwapTotal")
      swap_total = kib;
    else if (name == "SwapFree")
      swap_free = kib;
  });
  // Only MemTotal is required; a field whose line is absent keeps its earlier value.
  return have_total;
}

bool SysInfoMem::parse_vmstat(const String& text) {
  bool have_in = false, have_out = false;
  for_each_line(text, [&](const String& name, const String& rest) {
    if (name == "pswpin") {
      swap_page_in = number(rest);
      have_in = true;
    } else if (name == "pswpout") {
      swap_page_out = number(rest);
      have_out = true;
    }
  });
  return have_in && have_out;
}

uint64_t SysInfoMem::ram_mib(const String& mtrr, uint64_t total_bytes) {
  // Lines such as "reg00: base=0x00000000 (    0MB), size= 2048MB, count=1: write-back".
  uint64_t sum = 0;
  size_t pos = 0;
  while (pos < mtrr.size()) {
    size_t end = mtrr.find('\n', pos);
    if (end == String::npos)
      end = mtrr.size();
    String line = mtrr.substr(pos, end - pos);
    size_t size_at = line.find("size=");
    // Only write-back ranges count as memory; ranges of other types are left out of the sum.
    if (size_at != String::npos && line.find("write-back") != String::npos) {
      char* unit = nullptr;
      // The 5 steps over "size=". A unit other than GB or KB leaves the number as MiB, so 2GB adds
      // 2048 and 2048MB adds the same.
      uint64_t size = strtoull(line.c_str() + size_at + 5, &unit, 10);
      if (unit && strncmp(unit, "GB", 2) == 0)
        size *= 1024;
      else if (unit && strncmp(unit, "KB", 2) == 0)
        size /= 1024;
      sum += size;
    }
    pos = end + 1;
  }
  if (sum > 0)
    return sum;
  // The kernel's total is lower than the installed memory, hence the rounding up: 2001 MiB leaves
  // 1 over 8, so 7 is added to give 2008.
  uint64_t mib = total_bytes / (1024 * 1024);
  if (mib % 8)
    mib += 8 - mib % 8;
  return mib;
}

bool SysInfoMem::read_memory() {
  if (!SysInfoSource::read_parsed("/proc/meminfo",
                                  [this](const String& text) { return parse_meminfo(text); }))
    return false;
  String mtrr;
  // The result is not checked: without any ranges ram_mib() works from total instead.
  SysInfoSource::read_file("/proc/mtrr", mtrr); // absent on most virtual machines
  ram = ram_mib(mtrr, total);
  return true;
}

bool SysInfoMem::read_swap() {
  // The second file is read only if the first succeeded. When the second fails, the sizes from the
  // first have already been stored.
  return SysInfoSource::read_parsed("/proc/meminfo",
                                    [this](const String& text) { return parse_meminfo(text); }) &&
         SysInfoSource::read_parsed("/proc/vmstat",
                                    [this](const String& text) { return parse_vmstat(text); });
}

} // namespace Cindral
