/*
 * Sizes, writes and reads the body of the create record; the three must agree on the fields and
 * their order, or decoding takes the wrong bytes.
 */
#include "FsBroker/Lib/Request/Parameters/Create.h"

#include "Common/Serialization.h"

namespace Cindral::FsBroker::Lib::Request::Parameters {

uint8_t Create::encoding_version() const {
  return 1;
}

size_t Create::encoded_length_internal() const {
  // Three i32 fields and one i64 make 3 * 4 + 8 = 20 bytes; the name adds its own encoded length.
  return 20 + Serialization::encoded_length_vstr(m_fname);
}

void Create::encode_internal(uint8_t** bufp) const {
  Serialization::encode_i32(bufp, m_flags);
  // Signed fields travel as their bit pattern: -1 goes out as 0xFFFFFFFF and decodes to -1 again.
  Serialization::encode_i32(bufp, static_cast<uint32_t>(m_bufsz));
  Serialization::encode_i32(bufp, static_cast<uint32_t>(m_replication));
  Serialization::encode_i64(bufp, static_cast<uint64_t>(m_blksz));
  Serialization::encode_vstr(bufp, m_fname);
}

void Create::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  m_flags = Serialization::decode_i32(bufp, remainp);
  m_bufsz = static_cast<int32_t>(Serialization::decode_i32(bufp, remainp));
  m_replication = static_cast<int32_t>(Serialization::decode_i32(bufp, remainp));
  m_blksz = static_cast<int64_t>(Serialization::decode_i64(bufp, remainp));
  m_fname.clear();
  m_fname = Serialization::decode_vstr(bufp, remainp);
}

} // namespace Cindral::FsBroker::Lib::Request::Parameters
