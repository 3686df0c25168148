/*
 * Carries the yes-or-no result of an Exists request, reading false until it is constructed with a
 * value or decoded.
 */
#pragma once

#include "Common/Serializable.h"

#include <cstddef>
#include <cstdint>
#include <tuple>

namespace Cindral::FsBroker::Lib::Response::Parameters {

/// Exists response parameters.
class Exists final : public Serializable {
public:
  Exists() = default;
  // Not explicit, so a bool converts implicitly, and so do pointers and integers, with non-null or
  // non-zero becoming true.
  Exists(bool exists) : m_exists(exists) {}

  bool get_exists() const { return m_exists; }

private:
  uint8_t encoding_version() const override { return 1; }
  size_t encoded_length_internal() const override;
  void encode_internal(uint8_t** bufp) const override;
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override;

  /// The body's fields, in the order they are written.
  template <typename Self>
  static auto fields(Self& self) {
    return std::tie(self.m_exists);
  }

  bool m_exists{false};
};

} // namespace Cindral::FsBroker::Lib::Response::Parameters
