/*
 * Finds out from /proc which files and sockets another process holds and on which TCP port it
 * listens, by matching the socket inodes among its descriptors with the kernel's socket table.
 */
#include "FsBroker/tests/support/ProcessFiles.h"

#include <fstream>
#include <set>
#include <sstream>

#include <dirent.h>
#include <unistd.h>

namespace Cindral::FsBroker::Test {

/// The targets of the links in /proc/<pid>/fd.
std::vector<std::string> descriptor_targets(pid_t pid) {
  std::vector<std::string> targets;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = opendir(dir.c_str());
  // A process that has ended or may not be inspected gives an empty list, not an error.
  if (!d)
    return targets;
  while (dirent* entry = readdir(d)) {
    if (entry->d_name[0] == '.')
      continue;
    char target[4096];
    ssize_t n = readlinkat(dirfd(d), entry->d_name, target, sizeof target - 1);
    // A descriptor can be closed between readdir and readlinkat; it is skipped.
    if (n < 0)
      continue;
    target[n] = 0;
    targets.emplace_back(target);
  }
  closedir(d);
  return targets;
}

uint16_t listening_port(pid_t pid) {
  std::set<unsigned long> inodes;
  for (auto& target : descriptor_targets(pid))
    if (target.compare(0, 8, "socket:[") == 0)
      inodes.insert(std::stoul(target.substr(8)));
  if (inodes.empty())
    return 0;
  std::ifstream tcp("/proc/" + std::to_string(pid) + "/net/tcp");
  std::string line;
  std::getline(tcp, line); // column titles
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    // The table covers the whole network namespace, so the inode picks out this process's sockets;
    // state 0A is LISTEN.
    if (state != "0A" || !inodes.count(inode))
      continue;
    auto colon = local.find(':');
    // The port is hexadecimal: "0100007F:1F90" gives 8080.
    if (colon != std::string::npos)
      return static_cast<uint16_t>(std::stoul(local.substr(colon + 1), nullptr, 16));
  }
  return 0;
}

} // namespace Cindral::FsBroker::Test
