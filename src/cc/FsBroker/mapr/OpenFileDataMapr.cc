/*
 * Closes a file in the cluster when its record is destroyed, and logs a close that fails.
 */
#include "FsBroker/mapr/OpenFileDataMapr.h"

#include "Common/Logger.h"

#include <cerrno>
#include <cstring>

namespace Cindral::FsBroker {

OpenFileDataMapr::~OpenFileDataMapr() {
  if (hdfsCloseFile(fs, file) != 0) {
    char text[128];
    CINDRAL_ERRORF("Error closing file '%s' - %s", filename.c_str(),
                   strerror_r(errno, text, sizeof(text)));
  }
}

} // namespace Cindral::FsBroker
