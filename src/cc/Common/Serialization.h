#pragma once

#include "Common/Error.h"
#include "Common/String.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace Cindral {

/// The encoding primitives of every byte format of the system.  Integers are
/// little-endian, without alignment or padding.
///
/// Encoders write at the cursor `*bufp` and advance it; they do not check room,
/// the caller sizes the buffer with the matching `encoded_length_*`.
/// Decoders read at `*bufp`, check `*remainp` before every read, and advance
/// the cursor and reduce the count by what they consumed; a short input throws
/// SERIALIZATION_INPUT_OVERRUN.  Decoded strings point into the input.
namespace Serialization {

/// Throws SERIALIZATION_INPUT_OVERRUN "Need <needed> bytes but only
/// <remain> remain" raised at the given site.
[[noreturn]] void throw_overrun(uint64_t needed, size_t remain, int line, const char* func,
                                const char* file);

/// Throws `error` "Error decoding <what>" raised at the given site.
[[noreturn]] void throw_bad_encoding(int error, const char* what, int line, const char* func,
                                     const char* file);

#define CINDRAL_CHECK_INPUT_(_needed_, _remain_)                                                   \
  do {                                                                                             \
    if (*(_remain_) < (_needed_))                                                                  \
      ::Cindral::Serialization::throw_overrun(_needed_, *(_remain_), __LINE__,                     \
                                              __PRETTY_FUNCTION__, __FILE__);                      \
  } while (0)

inline void encode_i8(uint8_t** bufp, uint8_t val) {
  *(*bufp)++ = val;
}

inline uint8_t decode_i8(const uint8_t** bufp, size_t* remainp) {
  CINDRAL_CHECK_INPUT_(1, remainp);
  --*remainp;
  return *(*bufp)++;
}

inline void encode_bool(uint8_t** bufp, bool val) {
  *(*bufp)++ = val ? 1 : 0;
}

inline bool decode_bool(const uint8_t** bufp, size_t* remainp) {
  CINDRAL_CHECK_INPUT_(1, remainp);
  --*remainp;
  return *(*bufp)++ != 0;
}

namespace detail {

template <typename T>
inline void encode_le(uint8_t** bufp, T val) {
  for (size_t i = 0; i < sizeof(T); ++i)
    *(*bufp)++ = static_cast<uint8_t>(val >> (8 * i));
}

template <typename T>
inline T decode_le(const uint8_t** bufp, size_t* remainp) {
  T val = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    val |= static_cast<T>((*bufp)[i]) << (8 * i);
  *bufp += sizeof(T);
  *remainp -= sizeof(T);
  return val;
}

} // namespace detail

inline void encode_i16(uint8_t** bufp, uint16_t val) {
  detail::encode_le(bufp, val);
}

inline uint16_t decode_i16(const uint8_t** bufp, size_t* remainp) {
  CINDRAL_CHECK_INPUT_(2, remainp);
  return detail::decode_le<uint16_t>(bufp, remainp);
}

inline void encode_i32(uint8_t** bufp, uint32_t val) {
  detail::encode_le(bufp, val);
}

inline uint32_t decode_i32(const uint8_t** bufp, size_t* remainp) {
  CINDRAL_CHECK_INPUT_(4, remainp);
  return detail::decode_le<uint32_t>(bufp, remainp);
}

inline void encode_i64(uint8_t** bufp, uint64_t val) {
  detail::encode_le(bufp, val);
}

inline uint64_t decode_i64(const uint8_t** bufp, size_t* remainp) {
  CINDRAL_CHECK_INPUT_(8, remainp);
  return detail::decode_le<uint64_t>(bufp, remainp);
}

inline int encoded_length_vi32(uint32_t val) {
  return val < (1u << 7)    ? 1
         : val < (1u << 14) ? 2
         : val < (1u << 21) ? 3
         : val < (1u << 28) ? 4
                            : 5;
}

inline int encoded_length_vi64(uint64_t val) {
  int len = 1;
  while (val >= 0x80 && len < 10) {
    val >>= 7;
    ++len;
  }
  return len;
}

inline void encode_vi32(uint8_t** bufp, uint32_t val) {
  while (val >= 0x80) {
    *(*bufp)++ = static_cast<uint8_t>(val | 0x80);
    val >>= 7;
  }
  *(*bufp)++ = static_cast<uint8_t>(val);
}

inline void encode_vi64(uint8_t** bufp, uint64_t val) {
  while (val >= 0x80) {
    *(*bufp)++ = static_cast<uint8_t>(val | 0x80);
    val >>= 7;
  }
  *(*bufp)++ = static_cast<uint8_t>(val);
}

inline uint32_t decode_vi32(const uint8_t** bufp, size_t* remainp) {
  uint32_t val = 0;
  for (int shift = 0; shift < 35; shift += 7) {
    CINDRAL_CHECK_INPUT_(1, remainp);
    uint8_t byte = *(*bufp)++;
    --*remainp;
    val |= static_cast<uint32_t>(byte & 0x7f) << shift; // the fifth byte keeps 4 bits
    if (!(byte & 0x80))
      return val;
  }
  CINDRAL_CHECK_INPUT_(1, remainp);
  ++*bufp;
  --*remainp;
  throw_bad_encoding(Error::SERIALIZATION_BAD_VINT, "vint32", __LINE__, __PRETTY_FUNCTION__,
                     __FILE__);
}

inline uint64_t decode_vi64(const uint8_t** bufp, size_t* remainp) {
  uint64_t val = 0;
  for (int shift = 0; shift < 70; shift += 7) {
    CINDRAL_CHECK_INPUT_(1, remainp);
    uint8_t byte = *(*bufp)++;
    --*remainp;
    val |= static_cast<uint64_t>(byte & 0x7f) << shift; // the tenth byte keeps 1 bit
    if (!(byte & 0x80))
      return val;
  }
  CINDRAL_CHECK_INPUT_(1, remainp);
  ++*bufp;
  --*remainp;
  throw_bad_encoding(Error::SERIALIZATION_BAD_VINT, "vint64", __LINE__, __PRETTY_FUNCTION__,
                     __FILE__);
}

inline size_t encoded_length_vstr(size_t len) {
  return encoded_length_vi64(len) + len + 1;
}

inline size_t encoded_length_vstr(const String& str) {
  return encoded_length_vstr(str.size());
}

inline void encode_vstr(uint8_t** bufp, const void* buf, size_t len) {
  encode_vi64(bufp, len);
  if (len) {
    memcpy(*bufp, buf, len);
    *bufp += len;
  }
  *(*bufp)++ = 0;
}

inline void encode_vstr(uint8_t** bufp, const String& str) {
  encode_vstr(bufp, str.data(), str.size());
}

/// Returns the string's first byte inside the input; the zero byte that ends
/// it is part of the input.
inline char* decode_vstr(const uint8_t** bufp, size_t* remainp) {
  uint64_t len = decode_vi64(bufp, remainp);
  // Compared before any pointer arithmetic, so that no length can wrap.
  if (len >= *remainp)
    throw_overrun(len == UINT64_MAX ? len : len + 1, *remainp, __LINE__, __PRETTY_FUNCTION__,
                  __FILE__);
  char* str = reinterpret_cast<char*>(const_cast<uint8_t*>(*bufp));
  *bufp += len + 1;
  *remainp -= len + 1;
  if (str[len] != 0)
    throw_bad_encoding(Error::SERIALIZATION_BAD_VSTR, "vstr", __LINE__, __PRETTY_FUNCTION__,
                       __FILE__);
  return str;
}

/// The bytes written for `str`: at most 65535 characters, so that the bytes
/// always match the 16-bit length.
inline size_t str16_length(const char* str) {
  if (!str)
    return 0;
  size_t len = strlen(str);
  return len > 65535 ? 65535 : len;
}

inline size_t encoded_length_str16(const char* str) {
  return str16_length(str) + 3;
}

/// Writes the 16-bit length, the bytes and a zero byte; a null string is
/// written as an empty one, and a longer string is cut at 65535 bytes.
inline void encode_str16(uint8_t** bufp, const char* str) {
  size_t len = str16_length(str);
  encode_i16(bufp, static_cast<uint16_t>(len));
  if (len) {
    memcpy(*bufp, str, len);
    *bufp += len;
  }
  *(*bufp)++ = 0;
}

inline char* decode_str16(const uint8_t** bufp, size_t* remainp, uint16_t* lenp) {
  uint16_t len = decode_i16(bufp, remainp);
  CINDRAL_CHECK_INPUT_(static_cast<size_t>(len) + 1, remainp);
  char* str = reinterpret_cast<char*>(const_cast<uint8_t*>(*bufp));
  *bufp += len + 1;
  *remainp -= len + 1;
  *lenp = len;
  return str;
}

namespace detail {

constexpr double fraction_scale = 1e18;

/// Splits a value into the integer part and the fraction times 10^18, both
/// truncated toward zero.  Values outside the 64-bit range are clamped, and
/// NaN is written as 0.
inline void split_double(double val, int64_t* ipart, int64_t* fpart) {
  constexpr double limit = 9223372036854775808.0; // 2^63
  if (std::isnan(val)) {
    *ipart = *fpart = 0;
  } else if (val >= limit) {
    *ipart = std::numeric_limits<int64_t>::max();
    *fpart = 0;
  } else if (val < -limit) {
    *ipart = std::numeric_limits<int64_t>::min();
    *fpart = 0;
  } else {
    double whole = std::trunc(val);
    *ipart = static_cast<int64_t>(whole);
    *fpart = static_cast<int64_t>((val - whole) * fraction_scale);
  }
}

} // namespace detail

inline int encoded_length_double() {
  return 16;
}

inline void encode_double(uint8_t** bufp, double val) {
  int64_t ipart, fpart;
  detail::split_double(val, &ipart, &fpart);
  encode_i64(bufp, static_cast<uint64_t>(ipart));
  encode_i64(bufp, static_cast<uint64_t>(fpart));
}

inline double decode_double(const uint8_t** bufp, size_t* remainp) {
  int64_t ipart = static_cast<int64_t>(decode_i64(bufp, remainp));
  int64_t fpart = static_cast<int64_t>(decode_i64(bufp, remainp));
  return static_cast<double>(fpart) / detail::fraction_scale + static_cast<double>(ipart);
}

/// True when both values are equal once reduced as the double encoding
/// reduces them.
inline bool equal(double a, double b) {
  int64_t ia, fa, ib, fb;
  detail::split_double(a, &ia, &fa);
  detail::split_double(b, &ib, &fb);
  return static_cast<double>(fa) / detail::fraction_scale + static_cast<double>(ia) ==
         static_cast<double>(fb) / detail::fraction_scale + static_cast<double>(ib);
}

} // namespace Serialization
} // namespace Cindral
