/*
 * Finds the host's name, gateway and primary interface once and then serves the cached result.
 * System::net_info() runs init() on the first call; a configured interface name takes precedence
 * over the choice of SysInfoNet::primary().
 */
#include "Common/NetInfo.h"

#include "Common/Config.h"
#include "Common/Logger.h"
#include "Common/SysInfoNet.h"
#include "Common/SysInfoSource.h"
#include "Common/System.h"

#include <ostream>

namespace Cindral {

namespace {

NetInfo cached_net_info;
NetInfo* cached_net_infop = nullptr;

void take_interface(NetInfo& info, const SysInfoNet::Interface& ifc) {
  info.primary_if = ifc.name;
  info.primary_addr = ifc.address.empty() ? "0.0.0.0" : ifc.address;
}

} // namespace

NetInfo& NetInfo::init() {
  // net_info() already holds this mutex when it calls init(), which works only because it is
  // recursive.
  RecMutex::scoped_lock lock(SysInfoSource::mutex());
  host_name = SysInfoNet::host_name();
  default_gw = SysInfoNet::default_gateway();

  String wanted;
  if (Config::has("Cindral.Network.Interface"))
    wanted = Config::get<String>("Cindral.Network.Interface");

  if (!wanted.empty()) {
    SysInfoNet::Interface ifc;
    // A configured interface that does not exist ends the process; there is no fallback to another
    // one.
    if (!SysInfoNet::find_interface(wanted, ifc))
      CINDRAL_FATALF("Unable to find network interface '%s'", wanted.c_str());
    take_interface(*this, ifc);
  } else {
    std::vector<SysInfoNet::Interface> list = SysInfoNet::interfaces();
    if (const SysInfoNet::Interface* ifc = SysInfoNet::primary(list))
      take_interface(*this, *ifc);
  }
  if (primary_addr.empty())
    primary_addr = "127.0.0.1";
  return *this;
}

std::ostream& operator<<(std::ostream& out, const NetInfo& info) {
  return out << "{NetInfo: host_name=" << info.host_name << " primary_if=" << info.primary_if
             << "\n primary_addr=" << info.primary_addr << " default_gw=" << info.default_gw << "}";
}

const NetInfo& System::net_info() {
  RecMutex::scoped_lock lock(SysInfoSource::mutex());
  // The pointer is set only after init() returns, so if init() throws, the next call tries again.
  if (!cached_net_infop)
    cached_net_infop = &cached_net_info.init();
  return *cached_net_infop;
}

} // namespace Cindral
