/*
 * Holds the descriptor that a CLOSE request names, set by the constructor or by decoding.
 */
#pragma once

#include "Common/Serializable.h"

#include <cstddef>
#include <cstdint>
#include <tuple>

namespace Cindral::FsBroker::Lib::Request::Parameters {

/// Close request parameters.
class Close final : public Serializable {
public:
  // serve starts from this empty record, so the descriptor is 0 until decoding fills it.
  Close() = default;
  // Not explicit, so a plain uint32_t converts to a record.
  Close(uint32_t fd) : m_fd(fd) {}

  uint32_t get_fd() const { return m_fd; }

private:
  uint8_t encoding_version() const override { return 1; }
  size_t encoded_length_internal() const override;
  void encode_internal(uint8_t** bufp) const override;
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override;

  /// The body's fields, in the order they are written.
  template <typename Self>
  static auto fields(Self& self) {
    return std::tie(self.m_fd);
  }

  uint32_t m_fd{0};
};

} // namespace Cindral::FsBroker::Lib::Request::Parameters
