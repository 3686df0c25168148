#pragma once

#include "Common/String.h"

#include <cstdint>
#include <iosfwd>

namespace Cindral {

/// A host name and a port (host byte order), as parsed from "host:port".
struct Endpoint {
  String host;
  uint16_t port{};
};

/// Writes "host:port".
std::ostream& operator<<(std::ostream& out, const Endpoint& endpoint);

} // namespace Cindral
