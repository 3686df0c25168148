/*
 * Sets up process-wide state once: time zone, random seed, install directory, program name and
 * logger. initialize_with_version() does this under ms_mutex, and ms_initialized makes later calls
 * return at once. The methods with a leading underscore do not lock; here they are reached with
 * the mutex already held. proc_info() supplies the process id, executable path and arguments.
 */
#include "Common/System.h"
#include "Common/CpuInfo.h"
#include "Common/FileUtils.h"
#include "Common/Logger.h"
#include "Common/ProcInfo.h"
#include "Common/SysInfoSource.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace Cindral {

String System::install_dir;
String System::exe_name;
long System::tm_gmtoff;
String System::tm_zone;
boost::mt19937 System::ms_rng;
bool System::ms_initialized = false;
Mutex System::ms_mutex;

namespace {

std::atomic<int> drive_count{0};

} // namespace

void System::initialize_with_version(const String& install_dir, int major, int minor, int micro,
                                     int patch, const String& misc_suffix,
                                     const char* version_text) {
  Mutex::scoped_lock lock(ms_mutex);
  if (ms_initialized)
    return;

  // localtime_r is not required to load the time zone itself, so tzset comes first.
  tzset();
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  System::tm_gmtoff = local.tm_gmtoff;
  System::tm_zone = local.tm_zone ? local.tm_zone : "";

  // Compares the version passed in by the caller with the one built into the library; a difference
  // in one part is enough to end the process.
  if (major != version_major || minor != version_minor || micro != version_micro ||
      patch != version_patch || misc_suffix != version_misc_suffix) {
    fprintf(stderr, "Cindral header/library version mismatch:\n header: %s\nlibrary: %s\n",
            version_text, version_string());
    // Exit runs the destructors of the statics, this lock among them.
    lock.unlock();
    exit(1);
  }

  _init(install_dir);
  // Set last, after _init() has returned, so an exception there leaves the next call free to try
  // again.
  ms_initialized = true;
}

void System::_init(const String& dir) {
  ms_rng.seed((uint32_t)get_pid());

  if (!dir.empty()) {
    install_dir = dir;
    while (!install_dir.empty() && install_dir.back() == '/')
      install_dir.pop_back();
  } else
    _locate_install_dir(proc_info().exe.c_str());

  // With an explicit directory _locate_install_dir() is not run and has set no name, so the first
  // argument supplies it, in time for the logger.
  if (exe_name.empty() && !proc_info().args.empty())
    exe_name = std::filesystem::path(proc_info().args[0]).filename().string();

  Logger::initialize(exe_name);
}

String System::locate_install_dir(const char* argv0) {
  Mutex::scoped_lock lock(ms_mutex);
  return _locate_install_dir(argv0);
}

String System::_locate_install_dir(const char* argv0) {
  // A directory already known wins; argv0 is then ignored and exe_name stays as it is.
  if (!install_dir.empty())
    return install_dir;
  exe_name = std::filesystem::path(argv0).filename().string();
  install_dir = install_dir_of(proc_info().exe);
  return install_dir;
}

String System::install_dir_of(const String& exe_path) {
  std::filesystem::path dir = std::filesystem::path(exe_path).parent_path();
  // "/opt/x/bin/server" gives "/opt/x", and so does "/opt/x/server", as just a last directory
  // named "bin" is dropped.
  if (dir.filename() == "bin")
    dir = dir.parent_path();
  return dir.string();
}

int System::get_processor_count() {
  return cpu_info().total_cores;
}

int System::get_drive_count() {
  // Zero also means not yet counted, so a scan that finds nothing is repeated on the next call.
  if (drive_count > 0)
    return drive_count;
  std::vector<struct dirent> listing;
  FileUtils::readdir(SysInfoSource::path("/dev"), "sd[a-z][a-z]?|hd[a-z][a-z]?", listing);
  drive_count = (int)listing.size();
  return drive_count;
}

int64_t System::get_pid() {
  return proc_info().pid;
}

void System::initialize_tm(struct tm* t) {
  memset(t, 0, sizeof(*t));
  // A negative value lets mktime work out whether daylight saving time applies.
  t->tm_isdst = -1;
  t->tm_gmtoff = System::tm_gmtoff;
  // Points into the static string, so the text must not be changed while such a struct is in use.
  t->tm_zone = System::tm_zone.c_str();
}

} // namespace Cindral
