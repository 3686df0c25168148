#pragma once

#include <cstddef>
#include <streambuf>

namespace Cindral {

/// A stream buffer whose put area is exactly a caller's buffer; a write past
/// its end fails.
class FixedStreamBuf : public std::streambuf {
public:
  FixedStreamBuf(char* buf, size_t len) { setp(buf, buf + len); }
  ~FixedStreamBuf() override {}

  /// The characters written so far.
  const char* data() const { return pbase(); }
  size_t length() const { return pptr() - pbase(); }
};

} // namespace Cindral
