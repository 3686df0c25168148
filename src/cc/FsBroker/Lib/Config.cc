/*
 * Registers the broker client's options and, once they are parsed, turns the single endpoint into
 * separate host and port properties.
 */
#include "FsBroker/Lib/Config.h"

#include "Common/Config.h"
#include "Common/InetAddr.h"

namespace Cindral::Config {

void init_fs_client_options() {
  cmdline_desc().add_options()("fs", Property::str(), "FS client endpoint in <host:port> format")(
      "fs-timeout", Property::i32(), "Timeout in milliseconds for FS client connections");
  alias("fs-timeout", "FsBroker.Timeout");
  alias("fs-host", "FsBroker.Host");
  alias("fs-port", "FsBroker.Port");
}

void init_fs_client() {
  if (!has("fs"))
    return;
  Endpoint endpoint = InetAddr::parse_endpoint(get<String>("fs").c_str(), 0);
  bool fs_defaulted = defaulted("fs");
  properties->set("fs-host", endpoint.host, fs_defaulted);
  // For "fs" given as a bare host, the host counts as set and only the port as defaulted.
  properties->set("fs-port", endpoint.port, endpoint.port == 0 || fs_defaulted);
}

} // namespace Cindral::Config
