#pragma once

#include "Common/String.h"

#include <cstdint>
#include <iosfwd>

namespace Cindral {

/// The terminal on standard output as the terminal database describes the
/// type named by TERM. Read once per process through System::term_info().
class TermInfo {
public:
  /// Fills every field; a terminal that cannot be set up (TERM unset or
  /// unknown) gives "dumb", 24 lines and 80 columns. Returns this record.
  TermInfo& init();

  bool operator==(const TermInfo& other) const = default;

  String term;
  int32_t num_lines{};
  int32_t num_cols{};
};

std::ostream& operator<<(std::ostream& out, const TermInfo& info);

} // namespace Cindral
