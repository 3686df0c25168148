/*
 * Carries the offset and byte count of an append back to the requester, both zero until
 * constructed with values or decoded.
 */
#pragma once

#include "Common/Serializable.h"

#include <cstddef>
#include <cstdint>
#include <tuple>

namespace Cindral::FsBroker::Lib::Response::Parameters {

/// Append response parameters.
class Append final : public Serializable {
public:
  Append() = default;
  // The widths differ, so swapped arguments still compile, and an offset beyond 32 bits would be
  // cut short in amount.
  Append(uint64_t offset, uint32_t amount) : m_offset(offset), m_amount(amount) {}

  uint64_t get_offset() const { return m_offset; }
  uint32_t get_amount() const { return m_amount; }

private:
  uint8_t encoding_version() const override { return 1; }
  size_t encoded_length_internal() const override;
  void encode_internal(uint8_t** bufp) const override;
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override;

  /// The body's fields, in the order they are written.
  template <typename Self>
  static auto fields(Self& self) {
    // Same order as encode_internal writes: offset, then amount.
    return std::tie(self.m_offset, self.m_amount);
  }

  uint64_t m_offset{0};
  uint32_t m_amount{0};
};

} // namespace Cindral::FsBroker::Lib::Response::Parameters
