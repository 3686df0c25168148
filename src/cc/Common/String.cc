/*
 * Builds strings for messages: printf-style text, grouped numbers and shortened byte buffers. The
 * functions share no state, and each returns a string of its own.
 */
#include "Common/String.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace Cindral {

String format(const char* fmt, ...) {
  char stack_buf[1024];
  va_list ap;
  va_start(ap, fmt);
  va_list args;
  // vsnprintf uses up the list it is given, so each attempt gets a copy and ap stays fresh for the
  // next one.
  va_copy(args, ap);
  int n = vsnprintf(stack_buf, sizeof(stack_buf), fmt, args);
  va_end(args);
  if (n >= 0 && static_cast<size_t>(n) < sizeof(stack_buf)) {
    va_end(ap);
    return String(stack_buf, n);
  }

  size_t size = sizeof(stack_buf);
  char* buf = nullptr;
  for (;;) {
    // A result that did not fit has told its length, so one more byte for the terminating null is
    // enough.
    size = n >= 0 ? static_cast<size_t>(n) + 1 : size * 2;
    char* grown = static_cast<char*>(realloc(buf, size));
    if (!grown) {
      ::free(buf);
      va_end(ap);
      throw std::bad_alloc();
    }
    buf = grown;
    va_copy(args, ap);
    n = vsnprintf(buf, size, fmt, args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) < size)
      break;
  }
  va_end(ap);
  String result(buf, n);
  ::free(buf);
  return result;
}

String format_number(int64_t n, int sep) {
  // The magnitude is taken as unsigned so that the most negative number
  // prints its true value.
  uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  // Large enough for the longest result: 19 digits, 6 separators and the sign make 26 characters.
  char buf[32];
  char* p = buf;
  int digits = 0;
  do {
    // The digits come out last first: 1234567 is stored as 765,432,1 and reversed at the end into
    // 1,234,567.
    if (digits && digits % 3 == 0)
      *p++ = static_cast<char>(sep);
    *p++ = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
    ++digits;
  } while (magnitude);
  if (n < 0)
    *p++ = '-';
  std::reverse(buf, p);
  return String(buf, p - buf);
}

String format_bytes(size_t n, const void* buf, size_t len, const char* trailer) {
  if (!buf)
    return "<null>";
  const char* bytes = static_cast<const char*>(buf);
  if (len > n) {
    String result(bytes, n);
    result += trailer;
    return result;
  }
  return String(bytes, len);
}

} // namespace Cindral
