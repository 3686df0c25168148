/*
 * Adds two broker options, neither with a default value, to the shared command-line description.
 */
#include "FsBroker/mapr/Config.h"

#include "Common/Config.h"

namespace Cindral::Config {

void init_fs_broker_options() {
  cmdline_desc().add_options()("port", Property::i16(), "Listening port")(
      "pidfile", Property::str(), "File to contain the process id");
}

} // namespace Cindral::Config
