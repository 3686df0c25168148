#pragma once

#include "Common/Exception.h"
#include "Common/Logger.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

/// Stops the fuzzer with a message when an invariant of a decoder does not hold.
#define FUZZ_CHECK(_cond_)                                                                         \
  do {                                                                                             \
    if (!(_cond_)) {                                                                               \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #_cond_);                   \
      abort();                                                                                     \
    }                                                                                              \
  } while (0)

namespace Cindral::Fuzz {

/// Keeps the decoders' warnings off the fuzzer's output.
inline void quiet_logger() {
  Logger::initialize("fuzz");
  Logger::get()->level = Logger::Priority::ERROR;
}

/// A decoder refused its input: the exception must carry one of the expected codes.
inline void check_refusal(const Exception& e, std::initializer_list<int> codes) {
  for (int code : codes)
    if (e.code() == code)
      return;
  fprintf(stderr, "unexpected error code 0x%x: %s\n", e.code(), e.what());
  abort();
}

} // namespace Cindral::Fuzz
