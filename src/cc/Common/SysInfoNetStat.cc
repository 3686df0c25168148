/*
 * Turns the kernel's TCP tables and its interface counter table into figures held in the object.
 * read_tcp() zeroes the counts and lets count_tcp() add one table after the other, so IPv4 and
 * IPv6 connections are summed; count_tcp() called alone adds to what is already there.
 * read_interface() loads the device table and parse_interface() takes the two byte counters from
 * the row with the wanted name.
 */
#include "Common/SysInfoNetStat.h"
#include "Common/SysInfoSource.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace Cindral {

namespace {

// Connection states as the kernel numbers them.
enum {
  TCP_STATE_ESTABLISHED = 0x01,
  TCP_STATE_TIME_WAIT = 0x06,
  TCP_STATE_CLOSE_WAIT = 0x08,
  TCP_STATE_LISTEN = 0x0A,
  TCP_STATE_IDLE = 0x0C,
};

} // namespace

void SysInfoNetStat::count_tcp(const String& table) {
  size_t pos = table.find('\n'); // the first line is the header
  // pos rests on the newline before the next row. The empty text after a final newline fails the
  // scan below and is skipped.
  while (pos != String::npos && pos < table.size()) {
    size_t start = pos + 1;
    size_t end = table.find('\n', start);
    String line = table.substr(start, end == String::npos ? String::npos : end - start);
    pos = end;
    // "  0: 0100007F:0CEA 00000000:0000 0A ..."
    char local[64], remote[64];
    unsigned state;
    // The state is hexadecimal, so "0A" is read as 10, a listening socket. The widths of 63 leave
    // room for the terminating zero in the 64-byte buffers.
    if (sscanf(line.c_str(), " %*[^:]: %63s %63s %x", local, remote, &state) != 3)
      continue;
    switch (state) {
    case TCP_STATE_ESTABLISHED:
      ++tcp_established;
      break;
    case TCP_STATE_TIME_WAIT:
      ++tcp_time_wait;
      break;
    case TCP_STATE_CLOSE_WAIT:
      ++tcp_close_wait;
      break;
    case TCP_STATE_LISTEN:
      ++tcp_listen;
      break;
    case TCP_STATE_IDLE:
      ++tcp_idle;
      break;
    default:
      break;
    }
  }
}

bool SysInfoNetStat::read_tcp() {
  tcp_established = tcp_listen = tcp_time_wait = tcp_close_wait = tcp_idle = 0;
  String table;
  bool have_v4 = SysInfoSource::read_file("/proc/net/tcp", table);
  if (have_v4)
    count_tcp(table);
  // The IPv6 read may overwrite errno, so the IPv4 error is kept and reported when both tables
  // fail.
  int saved_errno = errno;
  bool have_v6 = SysInfoSource::read_file("/proc/net/tcp6", table);
  if (have_v6)
    count_tcp(table);
  if (!have_v4 && !have_v6) {
    errno = saved_errno;
    return false;
  }
  return true;
}

bool SysInfoNetStat::parse_interface(const String& dev, const String& name) {
  size_t pos = 0;
  while (pos < dev.size()) {
    size_t end = dev.find('\n', pos);
    if (end == String::npos)
      end = dev.size();
    String line = dev.substr(pos, end - pos);
    pos = end + 1;
    // "  eth0: 1234 5 0 0 0 0 0 0 5678 ..."; the name may touch the first number.
    size_t colon = line.find(':');
    if (colon == String::npos)
      continue;
    size_t first = line.find_first_not_of(" \t");
    // The colon itself is not blank, so first is at most colon. The whole name must match: "eth1"
    // does not select the row of "eth10".
    if (line.compare(first, colon - first, name) != 0 || colon - first != name.size())
      continue;
    unsigned long long v[9];
    if (sscanf(line.c_str() + colon + 1, "%llu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0],
               &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]) != 9)
      return false;
    // Eight receive columns precede the transmit columns, so in the sample row v[0] is 1234
    // received and v[8] is 5678 sent.
    rx_bytes = v[0];
    tx_bytes = v[8];
    return true;
  }
  return false;
}

bool SysInfoNetStat::read_interface(const String& name) {
  String dev;
  if (!SysInfoSource::read_file("/proc/net/dev", dev))
    return false;
  if (name.empty() || !parse_interface(dev, name)) {
    // One error stands for an empty name, an absent row and a row with too few numbers.
    errno = ENXIO;
    return false;
  }
  return true;
}

} // namespace Cindral
