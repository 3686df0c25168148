#pragma once

#include "Common/Serializable.h"

#include <cstddef>
#include <cstdint>
#include <tuple>

namespace Cindral::FsBroker::Lib::Request::Parameters {

/// Debug request parameters; the debug command's own parameter bytes follow the record.
class Debug final : public Serializable {
public:
  Debug() = default;
  Debug(int32_t command) : m_command(command) {}

  int32_t get_command() const { return m_command; }

private:
  uint8_t encoding_version() const override { return 1; }
  size_t encoded_length_internal() const override;
  void encode_internal(uint8_t** bufp) const override;
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override;

  /// The body's fields, in the order they are written.
  template <typename Self>
  static auto fields(Self& self) {
    return std::tie(self.m_command);
  }

  int32_t m_command{0};
};

} // namespace Cindral::FsBroker::Lib::Request::Parameters
