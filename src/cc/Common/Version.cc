/*
 * Stores the version macros as they stood when the library was compiled, for comparison with those
 * compiled into a program.
 */
#include "Common/Version.h"

namespace Cindral {

const int version_major = CINDRAL_VERSION_MAJOR;
const int version_minor = CINDRAL_VERSION_MINOR;
const int version_micro = CINDRAL_VERSION_MICRO;
const int version_patch = CINDRAL_VERSION_PATCH;
const String version_misc_suffix = CINDRAL_VERSION_MISC_SUFFIX;

const char* version_string() {
  return CINDRAL_VERSION_STRING;
}

} // namespace Cindral
