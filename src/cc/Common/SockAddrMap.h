#pragma once

#include <cstddef>
#include <netinet/in.h>

namespace Cindral {

/// Hash of an address key: the stored port exclusive-or the stored
/// address, both as stored (network byte order).
struct SockAddrHash {
  size_t operator()(const sockaddr_in& addr) const {
    return (size_t)(uint32_t)(addr.sin_port ^ addr.sin_addr.s_addr);
  }
};

/// Equality of address keys: the same address and port (the family is not
/// compared).
struct SockAddrEqual {
  bool operator()(const sockaddr_in& a, const sockaddr_in& b) const {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
  }
};

} // namespace Cindral
