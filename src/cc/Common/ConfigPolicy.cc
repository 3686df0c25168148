/*
 * Ends a program whose start-up threw: the exception goes to the error output, then the process
 * exits.
 */
#include "Common/ProgramOptions.h"

#include "Common/ConfigPolicy.h"

#include "Common/Logger.h"

#include <cstdlib>

namespace Cindral::Config {

void Policy::on_init_error(Exception& e) {
  CINDRAL_ERROR_OUT << e << CINDRAL_END;
  // Unlike _exit(), this runs exit handlers and static destructors. It does not return, which the
  // [[noreturn]] declaration relies on.
  exit(1);
}

} // namespace Cindral::Config
