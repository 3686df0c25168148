#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Cindral {

/// The system's byte string.
typedef std::string String;

/// Returns the printf-style result of `fmt` and its arguments; never cuts.
String format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/// Returns the decimal digits of `n` with `sep` between groups of three digits
/// counted from the right, and a leading '-' for a negative number.
String format_number(int64_t n, int sep = ',');

/// Returns the first `n` bytes of `buf` followed by `trailer` when `len` is
/// greater than `n`, else all `len` bytes; "<null>" for a null buffer.  The
/// bytes are copied as they are.
String format_bytes(size_t n, const void* buf, size_t len, const char* trailer = "...");

} // namespace Cindral
