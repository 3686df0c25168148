/*
 * Looks up the terminal's type and size in the terminal database and keeps one record for the
 * process. The first System::term_info() call fills the static record through init(), and later
 * calls return that same record. Both take the SysInfoSource mutex, a recursive one, so the nested
 * lock does not deadlock.
 */
#include "Common/TermInfo.h"
#include "Common/SysInfoSource.h"
#include "Common/System.h"

#include <cstdlib>
#include <ostream>

// Last: the terminal database header defines macros with common names.
#include <curses.h>
#include <term.h>

namespace Cindral {

namespace {

TermInfo cached_term_info;
TermInfo* cached_term_infop = nullptr;

} // namespace

TermInfo& TermInfo::init() {
  RecMutex::scoped_lock lock(SysInfoSource::mutex());
  term = "dumb";
  num_lines = 24;
  num_cols = 80;
  // The database's own sizes: not LINES/COLUMNS nor the window size.
  use_env(FALSE);
  int err = 0;
  // A null name makes setupterm take the type from TERM. Because it is given an error pointer it
  // returns on failure instead of printing and exiting, which leaves the defaults above in place.
  if (setupterm(nullptr, 1, &err) != OK)
    return *this;
  const char* type = getenv("TERM");
  term = type ? type : "";
  int value = tigetnum((char*)"lines");
  if (value > 0)
    num_lines = value;
  value = tigetnum((char*)"cols");
  if (value > 0)
    num_cols = value;
  del_curterm(cur_term);
  return *this;
}

std::ostream& operator<<(std::ostream& out, const TermInfo& info) {
  out << "{TermInfo: term='" << info.term << "' num_lines=" << info.num_lines
      << " num_cols=" << info.num_cols << "}";
  return out;
}

const TermInfo& System::term_info() {
  RecMutex::scoped_lock lock(SysInfoSource::mutex());
  if (!cached_term_infop)
    cached_term_infop = &cached_term_info.init();
  return *cached_term_infop;
}

} // namespace Cindral
