#pragma once

namespace Cindral::Config {

/// Registers the broker's own options: "port" and "pidfile". The caller holds `rec_mutex`.
void init_fs_broker_options();

} // namespace Cindral::Config
