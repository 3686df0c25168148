/*
 * Pairs a descriptor with a 64-bit offset for a Seek request, and lists both in fields() for the
 * codec.
 */
#pragma once

#include "Common/Serializable.h"

#include <cstddef>
#include <cstdint>
#include <tuple>

namespace Cindral::FsBroker::Lib::Request::Parameters {

/// Seek request parameters.
class Seek final : public Serializable {
public:
  Seek() = default;
  Seek(uint32_t fd, uint64_t offset) : m_fd(fd), m_offset(offset) {}

  uint32_t get_fd() const { return m_fd; }
  uint64_t get_offset() const { return m_offset; }

private:
  uint8_t encoding_version() const override { return 1; }
  size_t encoded_length_internal() const override;
  void encode_internal(uint8_t** bufp) const override;
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override;

  /// The body's fields, in the order they are written.
  template <typename Self>
  static auto fields(Self& self) {
    // The tuple holds references into the object: decoding assigns the members through it, and it
    // must not outlive the object.
    return std::tie(self.m_fd, self.m_offset);
  }

  uint32_t m_fd{0};
  uint64_t m_offset{0};
};

} // namespace Cindral::FsBroker::Lib::Request::Parameters
