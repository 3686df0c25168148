#pragma once

#include <cstddef>
#include <cstdint>

namespace Cindral {

/// The fixed 38-byte header that begins every message.
///
/// Multi-byte fields travel little-endian; `header_checksum` is the Fletcher-32 of the 38 wire
/// bytes taken with the checksum field as zero. `payload_checksum` is carried unchanged and never
/// computed.
class CommHeader {
public:
  static constexpr uint16_t FLAG_REQUEST = 0x0001;
  static constexpr uint16_t FLAG_IGNORE_RESPONSE = 0x0002;
  static constexpr uint16_t FLAG_URGENT = 0x0004;
  static constexpr uint16_t FLAG_PROXY_MAP_UPDATE = 0x4000;

  /// Bytes of the wire form.
  static constexpr size_t FIXED_LENGTH = 38;

  CommHeader() = default;
  explicit CommHeader(uint64_t cmd, uint32_t timeout = 0) : timeout_ms(timeout), command(cmd) {}

  /// Makes this the header of the response to @p request: its flags, id, group id and command.
  void initialize_from_request_header(const CommHeader& request) {
    flags = request.flags;
    id = request.id;
    gid = request.gid;
    command = request.command;
  }

  /// Writes the 38 wire bytes at `*bufp` (checksum included, also stored in `header_checksum`)
  /// and advances the cursor by 38.
  void encode(uint8_t** bufp);

  /// Reads 38 wire bytes and checks the checksum. Throws COMM_BAD_HEADER when fewer than 38 bytes
  /// remain (cursor untouched) and COMM_HEADER_CHECKSUM_MISMATCH when the checksum differs.
  /// The checksum bytes of the input are overwritten with zeros.
  void decode(const uint8_t** bufp, size_t* remainp);

  uint8_t version = 1;
  uint8_t header_len = FIXED_LENGTH;
  uint16_t alignment = 0;
  uint16_t flags = 0;
  uint32_t header_checksum = 0;
  uint32_t id = 0;
  uint32_t gid = 0;
  uint32_t total_len = 0;
  uint32_t timeout_ms = 0;
  uint32_t payload_checksum = 0;
  uint64_t command = 0;
};

} // namespace Cindral
