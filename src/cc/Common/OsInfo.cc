/*
 * Reads the operating system's description from the host, splits its release text into three
 * numbers and keeps one filled record for the process. System::os_info() fills that record on
 * first use, and later calls return it without reading again.
 */
#include "Common/OsInfo.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/Logger.h"
#include "Common/SysInfoOs.h"
#include "Common/SysInfoSource.h"
#include "Common/System.h"

#include <cstdlib>
#include <ostream>

namespace Cindral {

namespace {

OsInfo cached_os_info;
OsInfo* cached_os_infop = nullptr;

} // namespace

void OsInfo::parse_version(const String& version, uint16_t& major, uint16_t& minor,
                           uint16_t& micro) {
  const char* text = version.c_str();
  const char* text_end = text + version.size();
  uint16_t* numbers[3] = {&major, &minor, &micro};
  const char* p = text;
  for (uint16_t* number : numbers) {
    // After a number that ends the text, p lies past text_end, so "4" gives 4, 0, 0. Where no
    // digits are found strtol leaves end at p, and the step still moves on one character: "a.5"
    // gives 0, 0, 5.
    if (p >= text_end) {
      *number = 0;
      continue;
    }
    char* end;
    *number = (uint16_t)strtol(p, &end, 10);
    p = end + 1;
  }
}

OsInfo& OsInfo::init() {
  // os_info() already holds this mutex when it calls here, which works because the mutex is
  // recursive.
  RecMutex::scoped_lock lock(SysInfoSource::mutex());
  SysInfoOs os;
  CINDRAL_EXPECT(os.read());
  name = os.name;
  version = os.version;
  parse_version(version, version_major, version_minor, version_micro);
  arch = os.arch;
  machine = os.machine;
  description = os.description;
  patch_level = os.patch_level;
  vendor = os.vendor;
  vendor_version = os.vendor_version;
  vendor_name = os.vendor_name;
  code_name = os.code_name;
  return *this;
}

std::ostream& operator<<(std::ostream& out, const OsInfo& info) {
  out << "{OsInfo: name=" << info.name << " version=" << info.version << " arch=" << info.arch
      << " machine=" << info.machine << "\n description='" << info.description
      << "' patch_level=" << info.patch_level << "\n vendor=" << info.vendor
      << " vendor_version=" << info.vendor_version << " vendor_name=" << info.vendor_name
      << " code_name=" << info.code_name << "}";
  return out;
}

const OsInfo& System::os_info() {
  RecMutex::scoped_lock lock(SysInfoSource::mutex());
  // The pointer is set only once init has returned, so it never marks a half-filled record as
  // ready.
  if (!cached_os_infop)
    cached_os_infop = &cached_os_info.init();
  return *cached_os_infop;
}

} // namespace Cindral
