/// Process-wide configuration: option descriptions, parsing and typed reads.
#pragma once

#include "Common/ProgramOptions.h"

#include "Common/ConfigDefaultPolicy.h"
#include "Common/ConfigPolicy.h"
#include "Common/Exception.h"
#include "Common/Mutex.h"
#include "Common/Properties.h"
#include "Common/String.h"

namespace Cindral::Config {

/// The process's option map; empty until the program creates it.
extern PropertiesPtr properties;
/// Guards the globals below during registration and parsing.
extern RecMutex rec_mutex;
/// The configuration file path that parsing looked for.
extern String filename;
/// True once that file was read.
extern bool file_loaded;
/// Whether unknown options and keys are tolerated.
extern bool allow_unregistered;

extern PropertiesDesc* cmdline_descp;
extern PropertiesDesc* cmdline_hidden_descp;
extern PositionalDesc* cmdline_positional_descp;
extern PropertiesDesc* file_descp;

/// The command-line description shown by "help", made on first use with
/// `usage` as its caption ("%s" stands for the executable's name).
PropertiesDesc& cmdline_desc(const char* usage = nullptr);
/// Replaces the command-line description by a copy of `desc`.
void cmdline_desc(const PropertiesDesc& desc);
/// Options accepted on the command line but not listed by "help".
PropertiesDesc& cmdline_hidden_desc();
/// Positional arguments.
PositionalDesc& cmdline_positional_desc();
/// The configuration-file keys, listed by "help-config".
PropertiesDesc& file_desc(const char* caption = nullptr);
/// Replaces the file description by a copy of `desc`.
void file_desc(const PropertiesDesc& desc);

bool allow_unregistered_options();
/// Sets the flag and returns its previous value.
bool allow_unregistered_options(bool choice);

/// Parses the command line, handles "help", "help-config" and "version",
/// then reads the configuration file and synchronises the aliases.
void parse_args(int argc, char** argv);
/// Loads `fname` into the process properties against `desc`.
void parse_file(const String& fname, const PropertiesDesc& desc);
void alias(const String& primary, const String& secondary, bool overwrite = false);
void sync_aliases();
/// Drops the properties and the descriptions.
void cleanup();

bool has(const String& name);
bool defaulted(const String& name);

/// The value of `name` as exactly type T (code CONFIG_GET_ERROR otherwise).
template <typename T>
T get(const String& name) {
  CINDRAL_EXPECT(properties);
  return properties->get<T>(name);
}

/// The value of `name`, or `default_value` when it has no entry.
template <typename T>
T get(const String& name, const T& default_value) {
  CINDRAL_EXPECT(properties);
  return properties->get<T>(name, default_value);
}

} // namespace Cindral::Config
