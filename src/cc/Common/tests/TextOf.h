#pragma once

#include "Common/String.h"

#include <sstream>

namespace Cindral {

/// What the stream insertion operator prints for @p value.
template <typename T>
String text_of(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

} // namespace Cindral
