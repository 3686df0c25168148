#pragma once

#include "Common/Serializable.h"

#include <cstddef>
#include <cstdint>
#include <tuple>

namespace Cindral::FsBroker::Lib::Request::Parameters {

/// Append request parameters; the data follows the record in the payload.
class Append final : public Serializable {
public:
  Append() = default;
  Append(uint32_t fd, uint32_t amount, bool sync) : m_fd(fd), m_amount(amount), m_sync(sync) {}

  uint32_t get_fd() const { return m_fd; }
  uint32_t get_amount() const { return m_amount; }
  bool get_sync() const { return m_sync; }

private:
  uint8_t encoding_version() const override { return 1; }
  size_t encoded_length_internal() const override;
  void encode_internal(uint8_t** bufp) const override;
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override;

  /// The body's fields, in the order they are written.
  template <typename Self>
  static auto fields(Self& self) {
    return std::tie(self.m_fd, self.m_amount, self.m_sync);
  }

  uint32_t m_fd{0};
  uint32_t m_amount{0};
  bool m_sync{false};
};

} // namespace Cindral::FsBroker::Lib::Request::Parameters
