/*
 * Carries the source and target names of a Rename request, both empty until constructed with
 * values or decoded.
 */
#pragma once

#include "Common/Serializable.h"
#include "Common/String.h"

#include <cstddef>
#include <cstdint>
#include <tuple>

namespace Cindral::FsBroker::Lib::Request::Parameters {

/// Rename request parameters.
class Rename final : public Serializable {
public:
  Rename() = default;
  // Both arguments have the same type, so swapping them compiles and reverses the rename.
  Rename(const char* from, const char* to) : m_from(from), m_to(to) {}

  // This pointer and the one from get_to() borrow from the members and end with the object or the
  // next decode.
  const char* get_from() const { return m_from.c_str(); }
  const char* get_to() const { return m_to.c_str(); }

private:
  uint8_t encoding_version() const override { return 1; }
  size_t encoded_length_internal() const override;
  void encode_internal(uint8_t** bufp) const override;
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override;

  /// The body's fields, in the order they are written.
  template <typename Self>
  static auto fields(Self& self) {
    return std::tie(self.m_from, self.m_to);
  }

  String m_from;
  String m_to;
};

} // namespace Cindral::FsBroker::Lib::Request::Parameters
