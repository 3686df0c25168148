#pragma once

#include <cstddef>
#include <cstdint>

namespace Cindral {

/// The Fletcher checksum over big-endian 16-bit words that protects message
/// headers.  Peers compare the values, so the result is bit-exact on every
/// platform.
uint32_t fletcher32(const void* data, size_t len);

} // namespace Cindral
