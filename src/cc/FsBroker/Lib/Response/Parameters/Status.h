#pragma once

#include "Common/Serializable.h"
#include "Common/Status.h"

#include <cstddef>
#include <cstdint>
#include <tuple>

namespace Cindral::FsBroker::Lib::Response::Parameters {

/// Status response parameters: the broker's status, nested whole in its own envelope.
class Status final : public Serializable {
public:
  Status() = default;
  /// Copies the code and text of `status`, each status under its own lock.
  explicit Status(Cindral::Status& status);

  Cindral::Status& get_status() { return m_status; }

private:
  uint8_t encoding_version() const override { return 1; }
  size_t encoded_length_internal() const override;
  void encode_internal(uint8_t** bufp) const override;
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override;

  /// The body's fields, in the order they are written.
  template <typename Self>
  static auto fields(Self& self) {
    return std::tie(self.m_status);
  }

  Cindral::Status m_status;
};

} // namespace Cindral::FsBroker::Lib::Response::Parameters
