/*
 * Computes a Fletcher checksum over big-endian 16-bit words, with sum2 accumulating each new sum1.
 * Empty input yields 0xffffffff.
 */
#include "Common/Checksum.h"

namespace Cindral {

uint32_t fletcher32(const void* data, size_t len) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t sum1 = 0xffff;
  uint32_t sum2 = 0xffff;
  size_t words = len / 2;

  while (words) {
    // 360 words keep both sums within 32 bits between folds.
    size_t block = words > 360 ? 360 : words;
    words -= block;
    for (; block >= 4; block -= 4, p += 8) {
      sum2 += sum1 += (static_cast<uint32_t>(p[0]) << 8) | p[1];
      sum2 += sum1 += (static_cast<uint32_t>(p[2]) << 8) | p[3];
      sum2 += sum1 += (static_cast<uint32_t>(p[4]) << 8) | p[5];
      sum2 += sum1 += (static_cast<uint32_t>(p[6]) << 8) | p[7];
    }
    for (; block; --block, p += 2)
      sum2 += sum1 += (static_cast<uint32_t>(p[0]) << 8) | p[1];
    // Folding keeps the value modulo 65535: 0x12345 becomes 0x2346.
    sum1 = (sum1 & 0xffff) + (sum1 >> 16);
    sum2 = (sum2 & 0xffff) + (sum2 >> 16);
  }

  if (len & 1) {
    // An odd last byte counts as the high half of a zero-padded word: 0xAB adds 0xAB00.
    sum2 += sum1 += static_cast<uint32_t>(*p) << 8;
    sum1 = (sum1 & 0xffff) + (sum1 >> 16);
    sum2 = (sum2 & 0xffff) + (sum2 >> 16);
  }

  // One fold can still carry, as 0x1ffff gives 0x10000; this second one makes both sums fit 16
  // bits for packing.
  sum1 = (sum1 & 0xffff) + (sum1 >> 16);
  sum2 = (sum2 & 0xffff) + (sum2 >> 16);
  return (sum2 << 16) | sum1;
}

} // namespace Cindral
