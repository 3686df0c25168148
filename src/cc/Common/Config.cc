/*
 * Holds the process-wide option state and drives start-up parsing. Accessor functions build the
 * option descriptions on demand, callers fill them, and parse_args consumes them: command line
 * first, configuration file second, alias synchronisation last. The descriptions and flags are
 * globals behind one recursive mutex, since parse_args holds the lock while calling accessors that
 * take it again. The program has to create the properties object before it parses or sets an
 * alias.
 */
#include "Common/ProgramOptions.h"

#include "Common/Config.h"

#include "Common/FileUtils.h"
#include "Common/Logger.h"
#include "Common/ProcInfo.h"
#include "Common/System.h"
#include "Common/TermInfo.h"
#include "Common/Version.h"

#include <iostream>
#include <unistd.h>

namespace Cindral::Config {

PropertiesPtr properties;
RecMutex rec_mutex;
String filename;
bool file_loaded = false;
bool allow_unregistered = false;

PropertiesDesc* cmdline_descp = nullptr;
PropertiesDesc* cmdline_hidden_descp = nullptr;
PositionalDesc* cmdline_positional_descp = nullptr;
PropertiesDesc* file_descp = nullptr;

namespace {

constexpr unsigned kMinDescriptionWidth = 40;

unsigned line_width() {
  int cols = System::term_info().num_cols;
  return cols > 0 ? static_cast<unsigned>(cols) : 80;
}

// Once "%s" is present the whole caption acts as a format string, so a literal percent sign in it
// must then be doubled.
String caption_text(const char* caption) {
  String text = caption;
  if (text.find("%s") != String::npos)
    return format(caption, System::exe_name.c_str());
  return text;
}

/// Writes a description to standard output and ends the process at once.
[[noreturn]] void print_and_exit(const PropertiesDesc& desc) {
  std::cout << desc << std::flush;
  // _exit skips static destructors and atexit handlers, so the stream must already be flushed
  // here.
  _exit(0);
}

} // namespace

// The usage text counts only on the call that creates the description; later calls return the
// existing object and ignore it.
PropertiesDesc& cmdline_desc(const char* usage) {
  RecMutex::scoped_lock lock(rec_mutex);
  if (!cmdline_descp) {
    const char* caption = usage ? usage : "Usage: %s [options]\n\nOptions";
    cmdline_descp = new PropertiesDesc(caption_text(caption), line_width(), kMinDescriptionWidth);
  }
  return *cmdline_descp;
}

// References handed out earlier by the other overload dangle after this call.
void cmdline_desc(const PropertiesDesc& desc) {
  RecMutex::scoped_lock lock(rec_mutex);
  delete cmdline_descp;
  cmdline_descp = new PropertiesDesc(desc);
}

PropertiesDesc& cmdline_hidden_desc() {
  RecMutex::scoped_lock lock(rec_mutex);
  if (!cmdline_hidden_descp)
    cmdline_hidden_descp = new PropertiesDesc(80, kMinDescriptionWidth);
  return *cmdline_hidden_descp;
}

PositionalDesc& cmdline_positional_desc() {
  RecMutex::scoped_lock lock(rec_mutex);
  if (!cmdline_positional_descp)
    cmdline_positional_descp = new PositionalDesc();
  return *cmdline_positional_descp;
}

PropertiesDesc& file_desc(const char* caption) {
  RecMutex::scoped_lock lock(rec_mutex);
  if (!file_descp)
    file_descp = new PropertiesDesc(caption ? caption : "Config Properties", line_width(),
                                    kMinDescriptionWidth);
  return *file_descp;
}

void file_desc(const PropertiesDesc& desc) {
  RecMutex::scoped_lock lock(rec_mutex);
  delete file_descp;
  file_descp = new PropertiesDesc(desc);
}

bool allow_unregistered_options() {
  RecMutex::scoped_lock lock(rec_mutex);
  return allow_unregistered;
}

bool allow_unregistered_options(bool choice) {
  RecMutex::scoped_lock lock(rec_mutex);
  bool previous = allow_unregistered;
  allow_unregistered = choice;
  return previous;
}

void parse_args(int argc, char** argv) {
  RecMutex::scoped_lock lock(rec_mutex);
  bool unregistered = allow_unregistered;
  // Stays null when nobody has asked for hidden options, whereas cmdline_desc() below creates its
  // description if needed.
  const PropertiesDesc* hidden = cmdline_hidden_descp;
  const PositionalDesc* positional = cmdline_positional_descp;

  CINDRAL_TRY("parsing init arguments",
              properties->parse_args(argc, argv, cmdline_desc(), hidden, positional, unregistered));

  if (has("help"))
    print_and_exit(cmdline_desc());
  if (has("help-config"))
    print_and_exit(file_desc());
  if (has("version")) {
    std::cout << version_string() << std::endl;
    _exit(0);
  }

  filename = get<String>("config");
  if (FileUtils::exists(filename)) {
    parse_file(filename, cmdline_hidden_desc());
    // Set only after a successful load. A missing file is tolerated when the path is the built-in
    // default, but a path the user gave must exist.
    file_loaded = true;
  } else if (!defaulted("config")) {
    CINDRAL_THROW(Error::FILE_NOT_FOUND, filename);
  }
  // Runs after the file is loaded so that aliases take account of values from both sources.
  sync_aliases();
}

void parse_file(const String& fname, const PropertiesDesc& desc) {
  properties->load(fname, desc, allow_unregistered);
}

void alias(const String& primary, const String& secondary, bool overwrite) {
  properties->alias(primary, secondary, overwrite);
}

void sync_aliases() {
  properties->sync_aliases();
}

// Resetting the pointers lets the accessors build fresh descriptions later, but has() and
// defaulted() fail their check until a new properties object is set.
void cleanup() {
  RecMutex::scoped_lock lock(rec_mutex);
  properties = nullptr;
  delete cmdline_descp;
  cmdline_descp = nullptr;
  delete cmdline_hidden_descp;
  cmdline_hidden_descp = nullptr;
  delete cmdline_positional_descp;
  cmdline_positional_descp = nullptr;
  delete file_descp;
  file_descp = nullptr;
}

bool has(const String& name) {
  CINDRAL_EXPECT(properties);
  return properties->has(name);
}

bool defaulted(const String& name) {
  CINDRAL_EXPECT(properties);
  return properties->defaulted(name);
}

} // namespace Cindral::Config
