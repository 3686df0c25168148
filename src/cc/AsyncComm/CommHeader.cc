/*
 * Converts the message header between its fields and 38 wire bytes, guarded by a Fletcher-32
 * checksum. Both directions walk the fields in the same order, so a change in one must be matched
 * in the other, and in CHECKSUM_OFFSET if it moves the checksum. Both sides compute the sum with
 * the checksum bytes at zero.
 */
#include "AsyncComm/CommHeader.h"

#include "Common/Checksum.h"
#include "Common/Exception.h"
#include "Common/Serialization.h"

#include <cstring>

namespace Cindral {

namespace {

/// Offset of `header_checksum` in the wire form.
constexpr size_t CHECKSUM_OFFSET = 6;

} // namespace

void CommHeader::encode(uint8_t** bufp) {
  uint8_t* base = *bufp;
  Serialization::encode_i8(bufp, version);
  Serialization::encode_i8(bufp, header_len);
  Serialization::encode_i16(bufp, alignment);
  Serialization::encode_i16(bufp, flags);
  // Keeps the checksum's place with zeros, after 1 + 1 + 2 + 2 = 6 bytes.
  Serialization::encode_i32(bufp, 0);
  Serialization::encode_i32(bufp, id);
  Serialization::encode_i32(bufp, gid);
  Serialization::encode_i32(bufp, total_len);
  Serialization::encode_i32(bufp, timeout_ms);
  Serialization::encode_i32(bufp, payload_checksum);
  Serialization::encode_i64(bufp, command);
  header_checksum = fletcher32(base, FIXED_LENGTH);
  // A second cursor goes back to the checksum, so that the caller's cursor stays just past the
  // header.
  uint8_t* checksum_ptr = base + CHECKSUM_OFFSET;
  Serialization::encode_i32(&checksum_ptr, header_checksum);
}

void CommHeader::decode(const uint8_t** bufp, size_t* remainp) {
  if (*remainp < FIXED_LENGTH)
    CINDRAL_THROWF(Error::COMM_BAD_HEADER,
                   "Header size %d is less than the minumum fixed length %d", (int)*remainp,
                   (int)FIXED_LENGTH);
  const uint8_t* base = *bufp;
  version = Serialization::decode_i8(bufp, remainp);
  header_len = Serialization::decode_i8(bufp, remainp);
  alignment = Serialization::decode_i16(bufp, remainp);
  flags = Serialization::decode_i16(bufp, remainp);
  header_checksum = Serialization::decode_i32(bufp, remainp);
  id = Serialization::decode_i32(bufp, remainp);
  gid = Serialization::decode_i32(bufp, remainp);
  total_len = Serialization::decode_i32(bufp, remainp);
  timeout_ms = Serialization::decode_i32(bufp, remainp);
  payload_checksum = Serialization::decode_i32(bufp, remainp);
  command = Serialization::decode_i64(bufp, remainp);
  // The checksum is computed over the header with its checksum field zeroed; the caller's bytes
  // are zeroed in place for that.
  memset(const_cast<uint8_t*>(base) + CHECKSUM_OFFSET, 0, 4);
  uint32_t computed = fletcher32(base, FIXED_LENGTH);
  // By now the fields are filled and the cursor has advanced, even if this throws. A second decode
  // of the same bytes would read a stored checksum of 0.
  if (computed != header_checksum)
    CINDRAL_THROWF(Error::COMM_HEADER_CHECKSUM_MISMATCH, "%u != %u", computed, header_checksum);
}

} // namespace Cindral
