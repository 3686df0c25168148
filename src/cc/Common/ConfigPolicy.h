/// Base of the configuration policies: static hooks run by a program's start-up.
#pragma once

#include "Common/Exception.h"

namespace Cindral::Config {

struct Policy {
  /// Logs the start-up failure with its chain and exits with status 1.
  [[noreturn]] static void on_init_error(Exception& e);
};

} // namespace Cindral::Config
