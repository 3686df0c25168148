/*
 * Hashes a byte range by folding four-byte blocks into the state, then the leftover bytes, then
 * mixing the result.
 */
#include "Tools/Lib/MurmurHash2.h"

namespace Cindral {

namespace {

/// Reads four bytes as a little-endian word, whatever the host's byte order and alignment.
inline uint32_t load_le32(const uint8_t* p) {
  // The casts come before the shifts because a byte promotes to int, where 0x80 shifted by 24
  // would reach the sign bit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

uint32_t murmurhash2(const void* data, size_t len, uint32_t seed) {
  const uint32_t m = 0x5bd1e995;
  const int r = 24;

  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t h = seed ^ static_cast<uint32_t>(len);

  while (len >= 4) {
    uint32_t k = load_le32(p);
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
    p += 4;
    len -= 4;
  }

  // With no bytes left over, no case matches and the extra multiplication is skipped too.
  switch (len) {
  case 3:
    h ^= static_cast<uint32_t>(p[2]) << 16;
    [[fallthrough]];
  case 2:
    h ^= static_cast<uint32_t>(p[1]) << 8;
    [[fallthrough]];
  case 1:
    h ^= p[0];
    h *= m;
  }

  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

} // namespace Cindral
