/*
 * Checks the `boost::xtime` helpers against exact expected values: millisecond arithmetic, the two
 * text formats, and the current-time functions against each other. The arithmetic tests walk a
 * table, build a new time for each row with `xt`, and compare both the returned flag and the
 * fields left behind. Every check in those loops prints the row's inputs, as a failure would
 * otherwise not show which row it came from.
 */
#include "Common/Time.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Cindral;

namespace {

boost::xtime xt(int64_t sec, int64_t nsec) {
  boost::xtime t;
  t.sec = sec;
  t.nsec = nsec;
  return t;
}

} // namespace

// A sum of exactly 1000000000 ns stays in `nsec`, but 500000000 ns plus 2500 ms makes 3000000000
// ns, which carries as three seconds: 5 becomes 8. A refused addition must leave the time as it
// was.
TEST(Time, AddMillis) {
  struct Case {
    int64_t sec, nsec;
    uint32_t ms;
    bool ok;
    int64_t want_sec, want_nsec;
  } cases[] = {
      {5, 999000000, 1, true, 5, 1000000000}, // exactly one second is not carried
      {5, 999000000, 2, true, 6, 1000000},
      {5, 0, 0, true, 5, 0},
      {5, 500000000, 2500, true, 8, 0},
      {0, 0, 4294967295u, true, 4294967, 295000000},
      {4294967295LL, 0, 1001, false, 4294967295LL, 0}, // 32-bit seconds would wrap
      {4294967290LL, 0, 5000, true, 4294967295LL, 0},
  };
  for (const Case& c : cases) {
    boost::xtime t = xt(c.sec, c.nsec);
    EXPECT_EQ(c.ok, xtime_add_millis(t, c.ms)) << c.sec << "." << c.nsec << " + " << c.ms;
    EXPECT_EQ(c.want_sec, (int64_t)t.sec) << c.sec << "." << c.nsec << " + " << c.ms;
    EXPECT_EQ(c.want_nsec, (int64_t)t.nsec) << c.sec << "." << c.nsec << " + " << c.ms;
  }
}

// Reaching zero exactly is allowed (1 s less 1000 ms); one millisecond more is refused and the
// time stays at 1 s.
TEST(Time, SubMillis) {
  struct Case {
    int64_t sec, nsec;
    uint32_t ms;
    bool ok;
    int64_t want_sec, want_nsec;
  } cases[] = {
      {6, 1000000, 2, true, 5, 999000000}, // borrows a second
      {6, 5000000, 2, true, 6, 3000000},
      {1, 0, 1000, true, 0, 0},
      {1, 0, 1001, false, 1, 0}, // would go below zero
      {0, 0, 1, false, 0, 0},
      {10, 0, 2500, true, 7, 500000000},
  };
  for (const Case& c : cases) {
    boost::xtime t = xt(c.sec, c.nsec);
    EXPECT_EQ(c.ok, xtime_sub_millis(t, c.ms)) << c.sec << "." << c.nsec << " - " << c.ms;
    EXPECT_EQ(c.want_sec, (int64_t)t.sec) << c.sec << "." << c.nsec << " - " << c.ms;
    EXPECT_EQ(c.want_nsec, (int64_t)t.nsec) << c.sec << "." << c.nsec << " - " << c.ms;
  }
}

// The result never goes negative: a reversed pair gives 0. From 10.9 s to 11.1 s is 1000 + 100 -
// 900 = 200.
TEST(Time, DiffMillis) {
  struct Case {
    int64_t a_sec, a_nsec, b_sec, b_nsec, want;
  } cases[] = {
      {10, 900000000, 11, 100000000, 200}, {11, 100000000, 10, 900000000, 0}, // b before a
      {10, 100000000, 10, 350999999, 250}, {10, 350000000, 10, 100000000, 0}, {10, 5, 10, 5, 0},
      {0, 999999999, 2, 0, 1001}, // each quotient truncated: 2000 + 0 - 999
  };
  for (const Case& c : cases) {
    boost::xtime a = xt(c.a_sec, c.a_nsec), b = xt(c.b_sec, c.b_nsec);
    EXPECT_EQ(c.want, xtime_diff_millis(a, b))
        << c.a_sec << "." << c.a_nsec << " to " << c.b_sec << "." << c.b_nsec;
  }
}

TEST(Time, HiresFormats) {
  std::ostringstream ts, date;
  hires_ts(ts, xt(1234567890, 5));
  EXPECT_EQ("1234567890.000000005", ts.str());
  // An odd fill character shows that the zero padding comes from the helper and not from the
  // stream's state.
  date.fill('*');
  hires_ts_date(date, xt(1234567890, 5));
  EXPECT_EQ("2009-02-13 23:31:30.000000005", date.str());
  // The helper leaves its '0' fill set on the caller's stream.
  EXPECT_EQ('0', date.fill());

  std::ostringstream padded;
  hires_ts_date(padded, xt(0, 999999999));
  EXPECT_EQ("1970-01-01 00:00:00.999999999", padded.str());
}

TEST(Time, CurrentTimeAgreesAcrossHelpers) {
  int64_t before = get_ts64();
  std::ostringstream out;
  hires_ts(out);
  int64_t after = get_ts64();
  std::string text = out.str();
  // The point and nine digits: only with full padding can the fraction be read below as a count of
  // nanoseconds.
  ASSERT_EQ(10u, text.size() - text.find('.'));
  int64_t printed = std::stoll(text.substr(0, text.find('.'))) * 1000000000LL +
                    std::stoll(text.substr(text.find('.') + 1));
  EXPECT_LE(before, printed);
  EXPECT_LE(printed, after);
  // Rules out a clock that agrees with itself but counts in a coarser unit than nanoseconds.
  EXPECT_GT(before, 1600000000LL * 1000000000LL);
}
