#pragma once

#include "Common/Serializable.h"

#include <cstddef>
#include <cstdint>

namespace Cindral::FsBroker::Lib::Response::Parameters {

/// Exists response parameters.
class Exists final : public Serializable {
public:
  Exists() = default;
  Exists(bool exists) : m_exists(exists) {}

  bool get_exists() const { return m_exists; }

private:
  uint8_t encoding_version() const override;
  size_t encoded_length_internal() const override;
  void encode_internal(uint8_t** bufp) const override;
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override;

  bool m_exists{false};
};

} // namespace Cindral::FsBroker::Lib::Response::Parameters
