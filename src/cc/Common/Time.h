#pragma once

#include <boost/thread/xtime.hpp>

#include <cstdint>
#include <iosfwd>

namespace Cindral {

/// Adds `ms` milliseconds to `t`. The nanoseconds carry into the seconds
/// only above 1,000,000,000 (exactly one second is kept uncarried). False,
/// with `t` unchanged, when the seconds would overflow.
bool xtime_add_millis(boost::xtime& t, uint32_t ms);

/// Subtracts `ms` milliseconds from `t`. False, with `t` unchanged, when the
/// seconds would become negative.
bool xtime_sub_millis(boost::xtime& t, uint32_t ms);

/// The milliseconds from `a` to `b`; 0 when `b` is before `a`.
int64_t xtime_diff_millis(boost::xtime& a, boost::xtime& b);

/// The current UTC time in nanoseconds since the epoch.
int64_t get_ts64();

/// Writes the current UTC time as seconds, '.', and nine digits of
/// nanoseconds: "1234567890.000000005".
std::ostream& hires_ts(std::ostream& out);

/// hires_ts() of the given time.
std::ostream& hires_ts(std::ostream& out, const boost::xtime& t);

/// Writes the current UTC time as "2009-02-13 23:31:30.000000005". Leaves
/// the stream's fill character at '0'.
std::ostream& hires_ts_date(std::ostream& out);

/// hires_ts_date() of the given time.
std::ostream& hires_ts_date(std::ostream& out, const boost::xtime& t);

} // namespace Cindral
