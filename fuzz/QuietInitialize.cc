// The start-up of the fuzz targets that need nothing else: the decoders' warnings are kept off
// the fuzzer's output.

#include "FuzzCheck.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Cindral::Fuzz::quiet_logger();
  return 0;
}
