/*
 * Checks text formatting: printf-style output of any length, digit grouping, and previews of raw
 * bytes cut at a limit. Most of the cases sit at borders, such as sizes around 1024 and the ends
 * of the 64-bit range, where an off-by-one or an overflow would show.
 */
#include "Common/String.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace Cindral;

TEST(FormatTest, Format) {
  EXPECT_EQ("", format("%s", ""));
  EXPECT_EQ("a 1 -2 3.50", format("%s %u %d %.2f", "a", 1u, -2, 3.5));

  // Around and well beyond the stack buffer.
  for (size_t len : {1023u, 1024u, 1025u, 5000u, 100000u}) {
    std::string big(len, 'q');
    // A different last character makes a lost or repeated final byte visible.
    big[len - 1] = 'z';
    EXPECT_EQ("<" + big + ">", format("<%s>", big.c_str())) << len;
  }
  std::string a(3000, 'a'), b(3000, 'b');
  EXPECT_EQ(a + "|" + b, format("%s|%s", a.c_str(), b.c_str()));
}

TEST(FormatTest, FormatNumber) {
  struct Case {
    int64_t n;
    int sep;
    const char* expected;
  };
  // The sign takes no part in the grouping, so -999 gets no separator. The smallest value has no
  // positive counterpart in 64 bits, so simply negating it would overflow.
  const Case cases[] = {
      {0, ',', "0"},
      {7, ',', "7"},
      {999, ',', "999"},
      {1000, ',', "1,000"},
      {-1000, ',', "-1,000"},
      {-999, ',', "-999"},
      {123456, ',', "123,456"},
      {-1234567, ',', "-1,234,567"},
      {1234567, '.', "1.234.567"},
      {std::numeric_limits<int64_t>::max(), ',', "9,223,372,036,854,775,807"},
      {std::numeric_limits<int64_t>::min(), ',', "-9,223,372,036,854,775,808"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, format_number(c.n, c.sep)) << c.n;
}

TEST(FormatTest, FormatBytes) {
  std::string data;
  for (int i = 0; i < 100; ++i)
    data += static_cast<char>('A' + i % 26);
  // Zero bytes and newlines are copied as they are and do not end the preview.
  data[3] = '\0';
  data[5] = '\n';
  EXPECT_EQ(data.substr(0, 20) + "...", format_bytes(20, data.data(), 100, "..."));
  EXPECT_EQ(data.substr(0, 20), format_bytes(20, data.data(), 20, "..."));
  EXPECT_EQ(data.substr(0, 7), format_bytes(20, data.data(), 7, "..."));
  EXPECT_EQ("", format_bytes(20, data.data(), 0, "..."));
  EXPECT_EQ("<null>", format_bytes(20, nullptr, 100, "..."));
  // One byte over the limit already cuts the text: 20 bytes plus 3 dots make 23.
  EXPECT_EQ(23u, format_bytes(20, data.data(), 21).size());
}
