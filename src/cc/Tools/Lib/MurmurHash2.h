#pragma once

#include <cstddef>
#include <cstdint>

namespace Cindral {

/// The 32-bit MurmurHash2 of the @p len bytes at @p data, started from @p seed.
/// The input is read as little-endian 32-bit words and may lie at any address.
uint32_t murmurhash2(const void* data, size_t len, uint32_t seed);

} // namespace Cindral
