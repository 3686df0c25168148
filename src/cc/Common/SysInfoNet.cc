/*
 * Builds a picture of the host's network from sysfs, the routing table and live system calls,
 * keeping nothing between calls. interfaces() and find_interface() share read_interface() for the
 * sysfs part, then join the IPv4 address by name from ipv4_addresses(). Because that address comes
 * from the live machine, a changed SysInfoSource root affects the sysfs entries and routes but not
 * the addresses. primary() reads nothing itself and chooses from a list built earlier.
 */
#include "Common/SysInfoNet.h"

#include "Common/SysInfoSource.h"

#include <algorithm>
#include <arpa/inet.h>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <ifaddrs.h>
#include <map>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace Cindral {

namespace {

const char kClassNet[] = "/sys/class/net/";

/// The first IPv4 address of every interface that has one, from the live machine.
std::map<String, String> ipv4_addresses() {
  std::map<String, String> result;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0)
    return result;
  for (struct ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    // An interface without an address may be listed with a null ifa_addr, so that is tested before
    // the family is read.
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET || !ifa->ifa_name)
      continue;
    char text[INET_ADDRSTRLEN];
    const auto* sin = reinterpret_cast<const struct sockaddr_in*>(ifa->ifa_addr);
    // emplace leaves an existing entry alone, so a second IPv4 address of the same interface does
    // not replace the first.
    if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text)))
      result.emplace(ifa->ifa_name, text);
  }
  freeifaddrs(list);
  return result;
}

// An unreadable file gives the same empty text as an empty one; atoi and strtoul in
// read_interface() turn that into 0.
String first_line(const String& abs) {
  String line;
  if (!SysInfoSource::read_line(abs, line))
    return String();
  while (!line.empty() && isspace(static_cast<unsigned char>(line.back())))
    line.pop_back();
  return line;
}

/// A hardware address counts when it has at least four bytes and the first
/// four are not all zero (loopback, tunnels and the like have none).
bool real_hwaddr(const String& text) {
  std::istringstream in(text);
  String byte;
  int count = 0;
  bool nonzero = false;
  // Stops after four groups: "02:42:ac:11:00:02" ends at "11" with nonzero set and counts, while
  // "00:00:00:00:00:00" also reaches four but with nonzero false.
  while (count < 4 && std::getline(in, byte, ':')) {
    char* end = nullptr;
    unsigned long value = strtoul(byte.c_str(), &end, 16);
    if (byte.empty() || *end != '\0' || value > 255)
      return false;
    nonzero = nonzero || value != 0;
    ++count;
  }
  return count == 4 && nonzero;
}

/// Reads one interface's sysfs entries; `name` has been checked.
bool read_interface(const String& name, SysInfoNet::Interface& ifc) {
  String dir = kClassNet + name;
  struct stat st;
  // stat follows symbolic links, which sysfs uses for interface entries, so the directory test
  // applies to the link's target.
  if (stat(SysInfoSource::path(dir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return false;
  // Clears what a reused record may hold; address stays empty until the caller joins it.
  ifc = SysInfoNet::Interface();
  ifc.name = name;
  ifc.index = atoi(first_line(dir + "/ifindex").c_str());
  ifc.flags = static_cast<unsigned>(strtoul(first_line(dir + "/flags").c_str(), nullptr, 16));
  String hwaddr = first_line(dir + "/address");
  if (real_hwaddr(hwaddr))
    ifc.hwaddr = hwaddr;
  return true;
}

} // namespace

bool SysInfoNet::valid_interface_name(const String& name) {
  // IFNAMSIZ includes the terminating zero, hence the strict comparison. An embedded zero byte is
  // refused because c_str() would end the path there.
  return !name.empty() && name.size() < IFNAMSIZ && name != "." && name != ".." &&
         name.find('/') == String::npos && name.find('\0') == String::npos;
}

String SysInfoNet::host_name() {
  // The buffer is zeroed and its last byte withheld from gethostname, so the text is terminated
  // even if the name is cut.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof(name) - 1) != 0)
    return String();
  return name;
}

String SysInfoNet::default_gateway() {
  std::vector<String> lines;
  if (!SysInfoSource::read_lines("/proc/net/route", lines))
    return String();
  // Iface Destination Gateway Flags RefCnt Use Metric Mask ..., hexadecimal
  // addresses in network byte order; the first line holds the column names.
  for (size_t i = 1; i < lines.size(); ++i) {
    std::istringstream fields(lines[i]);
    String iface, destination, gateway, flags;
    if (!(fields >> iface >> destination >> gateway >> flags))
      continue;
    unsigned long route_flags = strtoul(flags.c_str(), nullptr, 16);
    // Both flags must be set, and a destination of 0 marks the default route; other rows are
    // passed over.
    if ((route_flags & (RTF_UP | RTF_GATEWAY)) != (RTF_UP | RTF_GATEWAY) ||
        strtoul(destination.c_str(), nullptr, 16) != 0)
      continue;
    struct in_addr addr;
    // The kernel prints the address word as it lies in memory, so it is stored without a byte
    // swap: on a little-endian machine "0102A8C0" becomes 192.168.2.1.
    addr.s_addr = static_cast<in_addr_t>(strtoul(gateway.c_str(), nullptr, 16));
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &addr, text, sizeof(text)))
      return text;
  }
  return String();
}

std::vector<SysInfoNet::Interface> SysInfoNet::interfaces() {
  std::vector<Interface> result;
  DIR* dir = opendir(SysInfoSource::path(kClassNet).c_str());
  if (!dir)
    return result;
  std::vector<String> names;
  while (struct dirent* entry = readdir(dir))
    if (valid_interface_name(entry->d_name))
      names.push_back(entry->d_name);
  closedir(dir);

  // Fetched once for the whole list rather than once per interface.
  std::map<String, String> addresses = ipv4_addresses();
  for (const String& name : names) {
    Interface ifc;
    // An interface can vanish between the listing and this read; it is then left out.
    if (!read_interface(name, ifc))
      continue;
    auto it = addresses.find(name);
    if (it != addresses.end())
      ifc.address = it->second;
    result.push_back(ifc);
  }
  // Directory order means nothing, so the kernel index decides; entries with equal indexes keep
  // the order in which they were read.
  std::stable_sort(result.begin(), result.end(),
                   [](const Interface& a, const Interface& b) { return a.index < b.index; });
  return result;
}

bool SysInfoNet::find_interface(const String& name, Interface& ifc) {
  // The name comes from the configuration: only a plain name may become a path.
  if (!valid_interface_name(name) || !read_interface(name, ifc))
    return false;
  std::map<String, String> addresses = ipv4_addresses();
  auto it = addresses.find(name);
  if (it != addresses.end())
    ifc.address = it->second;
  return true;
}

// The result points into `list`, so it is valid while that vector lives and is not changed.
const SysInfoNet::Interface* SysInfoNet::primary(const std::vector<Interface>& list) {
  const Interface* fallback = nullptr;
  for (const Interface& ifc : list) {
    if ((ifc.flags & IFF_LOOPBACK) || ifc.hwaddr.empty())
      continue;
    if (!ifc.address.empty() && ifc.address != "0.0.0.0" && ifc.name.find(':') == String::npos)
      return &ifc;
    // Remembers the first interface with a hardware address but no suitable IPv4 address or name,
    // and goes on, since a later one may meet all the conditions.
    if (!fallback)
      fallback = &ifc;
  }
  return fallback;
}

} // namespace Cindral
