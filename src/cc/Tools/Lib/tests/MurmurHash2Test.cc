/*
 * Checks the hash against fixed values for short keys, against one value condensed from 256 keys,
 * and for independence from the input's address.
 */
#include "Tools/Lib/MurmurHash2.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using Cindral::murmurhash2;

namespace {

struct HashCase {
  const char* key;
  uint32_t seed;
  uint32_t hash;
};

// Every tail length (0 to 3 bytes after the last whole block) with and without whole blocks.
const HashCase HashCases[] = {
    {"", 0, 0x00000000},
    {"a", 0, 0x92685f5e},
    {"ab", 0, 0x1aa14063},
    {"abc", 0, 0x13577c9b},
    {"abcd", 0, 0x26873021},
    {"abcde", 0, 0x5f09a8de},
    {"abcdef", 0, 0x4bc8e979},
    {"abcdefg", 0, 0xf9a1cef3},
    {"abcdefgh", 0, 0x042287e6},
    {"", 0x9747b28c, 0x106e08d9},
    {"abc", 0x9747b28c, 0x1c94221b},
    {"The quick brown fox jumps over the lazy dog", 0x9747b28c, 0x1d84d036},
};

TEST(MurmurHash2Test, PublishedValues) {
  for (const HashCase& c : HashCases) {
    SCOPED_TRACE(std::string("key \"") + c.key + "\" seed " + std::to_string(c.seed));
    EXPECT_EQ(murmurhash2(c.key, strlen(c.key), c.seed), c.hash);
  }
}

// The hash-suite verification: the keys {}, {0}, {0, 1}, ... {0, ..., 254} are hashed with seed
// 256 - length; the 256 hashes, as little-endian words, are hashed with seed 0.
TEST(MurmurHash2Test, VerificationValueOverKeysOfLengthsZeroTo255) {
  uint8_t key[256];
  uint8_t hashes[256 * 4];
  for (int i = 0; i < 256; ++i) {
    key[i] = static_cast<uint8_t>(i);
    // Only bytes 0 to i - 1 are hashed, so key[i], just written, first counts in the next round;
    // at i = 0 the key is empty and the seed is 256.
    uint32_t h = murmurhash2(key, i, 256 - i);
    // Splitting by shifts gives the same byte order on every host: 0x11223344 is stored as 44 33
    // 22 11.
    for (int b = 0; b < 4; ++b)
      hashes[i * 4 + b] = static_cast<uint8_t>(h >> (8 * b));
  }
  EXPECT_EQ(murmurhash2(hashes, sizeof hashes, 0), 0x27864C1Eu);
}

TEST(MurmurHash2Test, InputAtAnyAlignment) {
  const char* text = "abcdefghijklmnopqrstuvwxyz";
  uint32_t expected = murmurhash2(text, strlen(text), 7);
  // The eight spare bytes leave room for the largest offset, 7.
  std::vector<uint8_t> buffer(strlen(text) + 8);
  // Seven consecutive offsets cover every misalignment of a four-byte word, whatever the buffer's
  // own address.
  for (size_t offset = 1; offset < 8; ++offset) {
    memcpy(buffer.data() + offset, text, strlen(text));
    EXPECT_EQ(murmurhash2(buffer.data() + offset, strlen(text), 7), expected) << offset;
  }
}

} // namespace
