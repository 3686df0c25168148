/*
 * Prints a table split for people to read; the text is not escaped.
 */
#include "Cindral/Lib/TableSplit.h"

namespace Cindral {

namespace {

void print_row(std::ostream& out, const char* row) {
  // Streaming a null char pointer is undefined, and the bare NULL stays distinct from an empty
  // row's "".
  if (row)
    out << '"' << row << '"';
  else
    out << "NULL";
}

} // namespace

std::ostream& operator<<(std::ostream& out, const TableSplit& split) {
  out << "{TableSplit: [";
  print_row(out, split.start_row);
  out << "..";
  print_row(out, split.end_row);
  out << "]";
  if (split.location)
    out << " (" << split.location << ")";
  else
    out << " (NULL)";
  out << "}";
  return out;
}

} // namespace Cindral
