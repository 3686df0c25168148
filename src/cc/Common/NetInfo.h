/// The host's network identity.
#pragma once

#include "Common/String.h"

#include <iosfwd>

namespace Cindral {

/// Host name, primary interface with its address, and default gateway.
/// Read once per process through System::net_info().
class NetInfo {
public:
  /// Fills every field. The primary interface is the one named by
  /// "Cindral.Network.Interface" when that is set (a name that is not found
  /// is fatal), else the host's own choice. Returns this record.
  NetInfo& init();

  bool operator==(const NetInfo& other) const = default;

  String host_name;
  String primary_if;   ///< empty when no interface was found
  String primary_addr; ///< "127.0.0.1" when no address was found
  String default_gw;
};

std::ostream& operator<<(std::ostream& out, const NetInfo& info);

} // namespace Cindral
