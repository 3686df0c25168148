#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace Cindral::FsBroker::Test {

/// The targets of the links in /proc/<pid>/fd: the files and sockets the process holds open.
std::vector<std::string> descriptor_targets(pid_t pid);

/// The port of a listening TCP socket the process holds, or 0.
uint16_t listening_port(pid_t pid);

} // namespace Cindral::FsBroker::Test
