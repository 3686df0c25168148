#pragma once

namespace Cindral::Config {

/// Registers the options by which a client of the file-system broker is pointed at it: "fs"
/// (host:port) and "fs-timeout", and ties "fs-timeout", "fs-host" and "fs-port" to the keys
/// "FsBroker.Timeout", "FsBroker.Host" and "FsBroker.Port". Call it while options are
/// registered, under `rec_mutex`.
void init_fs_client_options();

/// Splits a parsed "fs" into "fs-host" and "fs-port"; does nothing without "fs". A port of 0
/// (none given) is marked defaulted, so that "FsBroker.Port" stays in charge.
void init_fs_client();

} // namespace Cindral::Config
