/*
 * Checks fletcher32 against fixed sums and against a plain word-by-word form kept here. The
 * comparison covers odd and even lengths, an unaligned start and contents that make the sums as
 * large or as small as possible.
 */
#include "Common/Checksum.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace Cindral;

namespace {

// The checksum written out word by word, folding after every 360th word.
uint32_t plain_fletcher32(const uint8_t* data, size_t len) {
  uint32_t sum1 = 0xffff, sum2 = 0xffff;
  size_t words = len / 2;
  for (size_t i = 0; i < words; ++i) {
    // Words are read high byte first, so "ab" is 0x6162 on every host.
    sum1 += data[2 * i] * 256u + data[2 * i + 1];
    sum2 += sum1;
    // Folding adds the carries above 16 bits back into the low half. Without it a long input would
    // overflow the 32-bit sum2.
    if ((i + 1) % 360 == 0 || i + 1 == words) {
      sum1 = (sum1 & 0xffff) + (sum1 >> 16);
      sum2 = (sum2 & 0xffff) + (sum2 >> 16);
    }
  }
  // An odd last byte is the high half of a word. For "a", sum1 is 0xffff + 0x6100 = 0x160ff, which
  // folds to 0x6100; sum2 is 0x260fe, which also folds to 0x6100.
  if (len % 2) {
    sum1 += data[len - 1] * 256u;
    sum2 += sum1;
    sum1 = (sum1 & 0xffff) + (sum1 >> 16);
    sum2 = (sum2 & 0xffff) + (sum2 >> 16);
  }
  // One fold can itself leave a carry above 16 bits; this one clears it before the halves are
  // joined.
  sum1 = (sum1 & 0xffff) + (sum1 >> 16);
  sum2 = (sum2 & 0xffff) + (sum2 >> 16);
  return (sum2 << 16) | sum1;
}

} // namespace

TEST(ChecksumTest, KnownValues) {
  struct Case {
    std::string input;
    uint32_t sum;
  };
  const Case cases[] = {
      {"", 0xFFFFFFFF},    {"a", 0x61006100},    {"ab", 0x61626162},
      {"abc", 0x25C5C462}, {"abcd", 0x2629C4C6},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.sum, fletcher32(c.input.data(), c.input.size())) << '"' << c.input << '"';
}

TEST(ChecksumTest, MatchesThePlainFormForEveryLength) {
  std::mt19937 gen(1234);
  // The spare byte lets the run that starts at offset 1 read 1001 bytes.
  std::vector<uint8_t> random(1001 + 1), ones(1001, 0xFF), zeros(1001, 0);
  for (auto& b : random)
    b = static_cast<uint8_t>(gen());
  for (size_t len = 0; len <= 1001; ++len) {
    ASSERT_EQ(plain_fletcher32(random.data(), len), fletcher32(random.data(), len)) << len;
    // An unaligned start gives the same result as the plain form.
    ASSERT_EQ(plain_fletcher32(random.data() + 1, len), fletcher32(random.data() + 1, len)) << len;
    ASSERT_EQ(plain_fletcher32(ones.data(), len), fletcher32(ones.data(), len)) << len;
    ASSERT_EQ(plain_fletcher32(zeros.data(), len), fletcher32(zeros.data(), len)) << len;
  }
}

TEST(ChecksumTest, LongInputs) {
  std::vector<uint8_t> ones(1 << 20, 0xFF);
  // 720 bytes are exactly one folding block of 360 words, and 721 adds an odd byte to it.
  for (size_t len : {ones.size(), ones.size() - 1, size_t{38}, size_t{720}, size_t{721}})
    EXPECT_EQ(plain_fletcher32(ones.data(), len), fletcher32(ones.data(), len)) << len;
}
