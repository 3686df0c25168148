#pragma once

#include "Common/FixedStreamBuf.h"
#include "Common/String.h"

#include <ostream>

namespace Cindral {

/// An output stream over a caller's fixed buffer.  It never allocates;
/// characters past the buffer's end are dropped and the bad bit is set.  No
/// terminating NUL is written.
class FixedOstream : private virtual FixedStreamBuf, public std::ostream {
public:
  FixedOstream(char* buf, size_t len)
      : FixedStreamBuf(buf, len), std::ostream(static_cast<FixedStreamBuf*>(this)) {}

  /// The characters written so far.
  String str() const { return String(FixedStreamBuf::data(), FixedStreamBuf::length()); }
};

} // namespace Cindral
