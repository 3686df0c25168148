#pragma once

#include <ostream>

namespace Cindral {

/// A split of a table's row space: the rows between a start row and an end row, and the server
/// holding them.
///
/// The record belongs to the database's master code; this declaration carries the members the
/// printer reads. Each may be null.
struct TableSplit {
  /// Start row of the split.
  const char* start_row{nullptr};

  /// Last row of the split.
  const char* end_row{nullptr};

  /// Location (server name) holding the split.
  const char* location{nullptr};
};

/// Prints @p split as {TableSplit: ["start".."end"] (location)}, with NULL for a null member.
std::ostream& operator<<(std::ostream& out, const TableSplit& split);

} // namespace Cindral
