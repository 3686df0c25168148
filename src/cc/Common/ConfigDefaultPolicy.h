/// The policy every program runs: generic options, verbosity and logging level.
#pragma once

#include "Common/ConfigPolicy.h"

namespace Cindral::Config {

struct DefaultPolicy : Policy {
  /// Registers the generic command-line options, the configuration-file
  /// keys of every component and their aliases.
  static void init_options();
  /// Applies "verbose", "quiet", "debug" and "logging-level" after parsing.
  static void init();
};

} // namespace Cindral::Config
