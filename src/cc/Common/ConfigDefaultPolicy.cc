/*
 * Settles how talkative a program is and puts the result into force in the logger. The parsed
 * properties are read first, then conflicts are resolved: "quiet" beats "verbose", and "debug"
 * beats "logging-level". Each override is written back to the properties, so later readers see the
 * same values this code acted on. The final level name is then looked up in a fixed table; a name
 * found there sets the logger's level, and an unknown one ends the process. The properties must be
 * filled before this runs.
 */
#include "Common/ProgramOptions.h"

#include "Common/ConfigDefaultPolicy.h"

#include "Common/Config.h"
#include "Common/Logger.h"
#include "Common/System.h"
#include "Common/Version.h"

#include <unistd.h>

namespace Cindral::Config {

namespace {

struct LevelName {
  const char* name;
  int level;
};

// Maps the spellings accepted for "logging-level" to logger priorities. init() scans the rows in
// order and stops at the first equal name, so a further spelling needs only another row.
constexpr LevelName kLevels[] = {
    {"info", Logger::Priority::INFO},     {"debug", Logger::Priority::DEBUG},
    {"notice", Logger::Priority::NOTICE}, {"warn", Logger::Priority::WARN},
    {"error", Logger::Priority::ERROR},   {"crit", Logger::Priority::CRIT},
    {"alert", Logger::Priority::ALERT},   {"fatal", Logger::Priority::FATAL},
};

} // namespace

void DefaultPolicy::init() {
  String loglevel = get<String>("logging-level");
  bool verbose = get<bool>("verbose");

  // "quiet" is looked up only when "verbose" is set, because it has nothing to cancel otherwise.
  // With both set, the local flag and the stored property both become false.
  if (verbose && get<bool>("quiet")) {
    verbose = false;
    properties->set("verbose", false);
  }
  // Runs before the table lookup so that "debug" replaces even an explicit level: "logging-level"
  // set to "error" together with "debug" ends up as "debug".
  if (get<bool>("debug")) {
    loglevel = "debug";
    properties->set("logging-level", loglevel);
  }

  // Points into the static table, so it stays valid after the loop; null afterwards means that no
  // row matched.
  const LevelName* found = nullptr;
  for (const auto& entry : kLevels)
    if (loglevel == entry.name) {
      found = &entry;
      break;
    }
  if (!found) {
    CINDRAL_ERROR_OUT << "unknown logging level: " << loglevel << CINDRAL_END;
    // Ends the process at once, without running exit handlers or static destructors. The logger's
    // level has not been touched at this point.
    _exit(1);
  }
  Logger::get()->level = found->level;

  int level = Logger::get()->level;
  // The level serves both as the condition and as the priority of the message, so the start-up
  // line is logged at exactly the level in force.
  if (verbose && level >= Logger::Priority::NOTICE)
    CINDRAL_LOGF_(level, "Initializing %s (%s)...", System::exe_name.c_str(), version_string());
}

} // namespace Cindral::Config
