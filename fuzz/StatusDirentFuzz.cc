// Decodes a status record or a directory entry from arbitrary bytes; the first input byte
// chooses which.

#include "Common/FilesystemDirent.h"
#include "Common/Status.h"
#include "FuzzCheck.h"
#include "RecordRoundTrip.h"

using namespace Cindral;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  if (data[0] & 1)
    Fuzz::record_round_trip<FilesystemDirent>(data + 1, size - 1);
  else
    Fuzz::record_round_trip<Status>(data + 1, size - 1);
  return 0;
}
