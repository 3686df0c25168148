#pragma once

#include "Common/String.h"

// The release this header belongs to. A program compiles these numbers in;
// System::initialize compares them with the ones the foundation library
// was built with.
#define CINDRAL_VERSION_MAJOR 0
#define CINDRAL_VERSION_MINOR 9
#define CINDRAL_VERSION_MICRO 8
#define CINDRAL_VERSION_PATCH 0
#define CINDRAL_VERSION_MISC_SUFFIX ""
#define CINDRAL_VERSION_STRING "Cindral 0.9.8.0"

namespace Cindral {

extern const int version_major;
extern const int version_minor;
extern const int version_micro;
extern const int version_patch;
extern const String version_misc_suffix;

/// The foundation library's version text, "Cindral 0.9.8.0".
const char* version_string();

} // namespace Cindral
