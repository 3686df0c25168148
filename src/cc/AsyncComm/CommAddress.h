#pragma once

#include "Common/InetAddr.h"
#include "Common/String.h"

#include <cstdint>

namespace Cindral {

/// A peer address: unset, a proxy name, or an IPv4 address.
class CommAddress {
public:
  enum AddressType { NONE = 0, PROXY = 1, INET = 2 };

  CommAddress() = default;
  CommAddress(const InetAddr& addr) : inet(addr), type(INET) {}

  void set_proxy(const String& name) {
    proxy = name;
    type = PROXY;
  }

  void set_inet(const InetAddr& addr) {
    inet = addr;
    type = INET;
  }

  void clear() {
    proxy.clear();
    inet = InetAddr();
    type = NONE;
  }

  bool is_set() const { return type != NONE; }
  bool is_proxy() const { return type == PROXY; }
  bool is_inet() const { return type == INET; }

  /// "[NULL]" when unset, the proxy name, or the address as a.b.c.d:port.
  String to_str() const;

  String proxy;
  InetAddr inet;
  int32_t type = NONE;
};

} // namespace Cindral
