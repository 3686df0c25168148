/// The host's network interfaces, its name and its default gateway.
#pragma once

#include "Common/String.h"

#include <vector>

namespace Cindral {

/// Reads the network side of the host: interfaces from /sys/class/net and
/// the routing table from /proc/net/route, both through SysInfoSource (so a
/// test may point them at canned files), and the host name and the interface
/// addresses from the live machine.
struct SysInfoNet {
  struct Interface {
    String name;
    int index{};      ///< kernel interface index, the order interfaces are listed in
    unsigned flags{}; ///< IFF_* flags
    String hwaddr;    ///< hardware address text, empty when the interface has none
    String address;   ///< first IPv4 address in text form, empty when none
  };

  /// True for a plain interface name: 1 to 15 bytes, no '/', not "." or "..".
  static bool valid_interface_name(const String& name);

  /// The host name ("" when it cannot be read).
  static String host_name();

  /// The gateway of the first usable default route, "" when there is none.
  static String default_gateway();

  /// Every interface in kernel order.
  static std::vector<Interface> interfaces();

  /// The interface called `name`; false when the name is not a plain
  /// interface name or no such interface exists.
  static bool find_interface(const String& name, Interface& ifc);

  /// The primary interface among `list`: the first that is not a loopback,
  /// has a hardware address, an IPv4 address and no ':' in its name; else the
  /// first that is not a loopback and has a hardware address. Null when none
  /// qualifies.
  static const Interface* primary(const std::vector<Interface>& list);
};

} // namespace Cindral
