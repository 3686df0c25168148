#pragma once

#include "Common/Serializable.h"

#include <cstddef>
#include <cstdint>

namespace Cindral::Lib::Master::Request::Parameters {

/// Parameters of a master request that fetches the result of an operation by its identifier.
class FetchResult : public Serializable {
public:
  FetchResult() = default;

  /// Asks for the result of operation @p id.
  explicit FetchResult(int64_t id) : m_id(id) {}

  /// Identifier whose result is asked for.
  int64_t get_id() const { return m_id; }

  uint8_t encoding_version() const override;
  size_t encoded_length_internal() const override;
  void encode_internal(uint8_t** bufp) const override;
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override;

private:
  /// Identifier whose result is asked for.
  int64_t m_id{0};
};

} // namespace Cindral::Lib::Master::Request::Parameters
