/*
 * Builds and throws the decoding exceptions out of line. The line, function and source file are
 * passed in, so the exception points at the decoder that failed and not at these helpers.
 */
#include "Common/Serialization.h"

#include "Common/Exception.h"

namespace Cindral {
namespace Serialization {

void throw_overrun(uint64_t needed, size_t remain, int line, const char* func, const char* file) {
  throw Exception(Error::SERIALIZATION_INPUT_OVERRUN,
                  format("Need %lu bytes but only %lu remain", static_cast<unsigned long>(needed),
                         static_cast<unsigned long>(remain)),
                  line, func, file);
}

void throw_bad_encoding(int error, const char* what, int line, const char* func, const char* file) {
  throw Exception(error, format("Error decoding %s", what), line, func, file);
}

} // namespace Serialization
} // namespace Cindral
