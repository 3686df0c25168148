/*
 * Maps absolute system paths below a replaceable root and reads files, lines and link targets
 * there. path() copies the root under a private lock, so a change made by set_root() applies from
 * the next open. read_lines() and read_line() build on read_file() and inherit its failure rules.
 * The three recursive mutexes are handed out for callers to hold; the readers here do not take
 * them.
 */
#include "Common/SysInfoSource.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace Cindral {

namespace {

std::mutex root_mutex;
String root_dir;

} // namespace

String SysInfoSource::set_root(const String& dir) {
  String root = dir;
  // Absolute paths bring their own leading slash, so "/tmp/x/" is kept as "/tmp/x" and "/" becomes
  // empty, the live machine.
  while (!root.empty() && root.back() == '/')
    root.pop_back();
  std::lock_guard<std::mutex> lock(root_mutex);
  // The swap leaves the previous root in the local string, which a caller can pass back later to
  // restore it.
  root.swap(root_dir);
  return root;
}

String SysInfoSource::root() {
  std::lock_guard<std::mutex> lock(root_mutex);
  return root_dir;
}

String SysInfoSource::path(const String& abs) {
  return root() + abs;
}

bool SysInfoSource::read_file(const String& abs, String& contents) {
  contents.clear();
  int fd;
  do {
    fd = ::open(path(abs).c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return false;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n > 0) {
      contents.append(buf, n);
      continue;
    }
    if (n == 0)
      break;
    if (errno == EINTR)
      continue;
    // close may change errno, so the read error is saved around it; a partly read text is dropped.
    int saved_errno = errno;
    ::close(fd);
    contents.clear();
    errno = saved_errno;
    return false;
  }
  ::close(fd);
  return true;
}

bool SysInfoSource::read_lines(const String& abs, std::vector<String>& lines) {
  lines.clear();
  String contents;
  if (!read_file(abs, contents))
    return false;
  size_t start = 0;
  // A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
  while (start < contents.size()) {
    size_t end = contents.find('\n', start);
    if (end == String::npos)
      end = contents.size();
    lines.emplace_back(contents, start, end - start);
    start = end + 1;
  }
  return true;
}

bool SysInfoSource::read_line(const String& abs, String& line) {
  if (!read_file(abs, line))
    return false;
  size_t end = line.find('\n');
  if (end != String::npos)
    line.resize(end);
  return true;
}

bool SysInfoSource::read_link(const String& abs, String& target) {
  target.clear();
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink(path(abs).c_str(), buf, sizeof(buf));
  if (n < 0)
    return false;
  // readlink cuts a long target without an error, so a completely filled buffer is treated as too
  // long. It adds no terminating zero either, hence the assignment by length.
  if ((size_t)n >= sizeof(buf)) {
    errno = ENAMETOOLONG;
    return false;
  }
  target.assign(buf, n);
  return true;
}

RecMutex& SysInfoSource::mutex() {
  // Created on first use, so it can be locked even while other statics are being initialised.
  static RecMutex m;
  return m;
}

RecMutex& SysInfoSource::cpu_mutex() {
  static RecMutex m;
  return m;
}

RecMutex& SysInfoSource::net_mutex() {
  static RecMutex m;
  return m;
}

const char* system_info_lib_version() {
  return "Cindral host information 1.0 (Linux /proc, /sys, uname, sysconf)";
}

} // namespace Cindral
