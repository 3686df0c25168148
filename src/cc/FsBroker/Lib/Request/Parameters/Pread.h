/*
 * Describes a read at a given offset of an open descriptor; fields() is the one list from which
 * the codec sizes, writes and reads the body.
 */
#pragma once

#include "Common/Serializable.h"

#include <cstddef>
#include <cstdint>
#include <tuple>

namespace Cindral::FsBroker::Lib::Request::Parameters {

/// Positional read request parameters.
class Pread final : public Serializable {
public:
  Pread() = default;
  // fd and amount are both uint32_t, so the compiler does not catch them being swapped.
  Pread(uint32_t fd, uint64_t offset, uint32_t amount, bool verify_checksum)
      : m_fd(fd), m_offset(offset), m_amount(amount), m_verify_checksum(verify_checksum) {}

  uint32_t get_fd() const { return m_fd; }
  uint64_t get_offset() const { return m_offset; }
  uint32_t get_amount() const { return m_amount; }
  bool get_verify_checksum() const { return m_verify_checksum; }

private:
  uint8_t encoding_version() const override { return 1; }
  size_t encoded_length_internal() const override;
  void encode_internal(uint8_t** bufp) const override;
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override;

  /// The body's fields, in the order they are written.
  template <typename Self>
  static auto fields(Self& self) {
    // Changing this order changes the byte layout, so both ends of the connection have to agree on
    // it.
    return std::tie(self.m_fd, self.m_offset, self.m_amount, self.m_verify_checksum);
  }

  uint32_t m_fd{0};
  // 64 bits wide, so offsets past 4 GiB fit, while the 32-bit amount keeps one request below that
  // size.
  uint64_t m_offset{0};
  uint32_t m_amount{0};
  bool m_verify_checksum{false};
};

} // namespace Cindral::FsBroker::Lib::Request::Parameters
