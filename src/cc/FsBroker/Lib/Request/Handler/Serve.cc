/*
 * Writes the log lines for failures that serve catches, under the file and line of the handler's
 * run, so that a line points at the request type that failed.
 */
#include "FsBroker/Lib/Request/Handler/Serve.h"

#include "Common/FixedOstream.h"
#include "Common/Logger.h"
#include "Common/String.h"

#include <ostream>

namespace Cindral::FsBroker::Lib::Request::Handler::detail {

// The lines read as the logging macros would write them in the handler's `run`.

void log_failure(const CallSite& where, const Exception& e) {
  // Checked first, so a disabled level costs no formatting.
  if (!Logger::detail::enabled(Logger::Priority::ERROR))
    return;
  char buf[4096];
  FixedOstream out(buf, sizeof(buf));
  Logger::detail::stream_prefix(out, "run", where.file, where.line);
  out << e << std::flush;
  Logger::get()->log_string(Logger::Priority::ERROR, out.str().c_str());
}

// With the default empty what, a failed allocation logs the text and the error's name alone.
void log_failure(const CallSite& where, const char* text, const char* reason, const char* what) {
  if (Logger::detail::enabled(Logger::Priority::ERROR))
    Logger::detail::log_plain(Logger::Priority::ERROR, where.file, where.line,
                              format("%s - %s%s", text, reason, what));
}

} // namespace Cindral::FsBroker::Lib::Request::Handler::detail
