/*
 * Carries a file length back to the requester, with zero as the value before construction from a
 * length or decoding.
 */
#pragma once

#include "Common/Serializable.h"

#include <cstddef>
#include <cstdint>
#include <tuple>

namespace Cindral::FsBroker::Lib::Response::Parameters {

/// Length response parameters.
class Length final : public Serializable {
public:
  Length() = default;
  Length(uint64_t length) : m_length(length) {}

  // Zero can mean an empty file or an object not yet decoded into; the class keeps no flag to tell
  // them apart.
  uint64_t get_length() const { return m_length; }

private:
  uint8_t encoding_version() const override { return 1; }
  size_t encoded_length_internal() const override;
  void encode_internal(uint8_t** bufp) const override;
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override;

  /// The body's fields, in the order they are written.
  template <typename Self>
  static auto fields(Self& self) {
    return std::tie(self.m_length);
  }

  uint64_t m_length{0};
};

} // namespace Cindral::FsBroker::Lib::Response::Parameters
