/*
 * Wraps a derived record's body in a version and length envelope. Encoding takes the length from
 * the derived class before the body is written, so the two must agree to the byte.
 */
#include "Common/Serializable.h"

#include "Common/Exception.h"
#include "Common/Serialization.h"

namespace Cindral {

size_t Serializable::encoded_length() const {
  size_t len = encoded_length_internal();
  // A 200-byte body gives 1 + 2 + 200 = 203, since 200 needs two vi32 bytes.
  return 1 + Serialization::encoded_length_vi32(len) + len;
}

void Serializable::encode(uint8_t** bufp) const {
  Serialization::encode_i8(bufp, encoding_version());
  Serialization::encode_vi32(bufp, encoded_length_internal());
  encode_internal(bufp);
}

void Serializable::decode(const uint8_t** bufp, size_t* remainp) {
  uint8_t version = Serialization::decode_i8(bufp, remainp);
  if (version > encoding_version())
    CINDRAL_THROWF(Error::PROTOCOL_ERROR, "Unsupported version %d", static_cast<int>(version));

  uint32_t len = Serialization::decode_vi32(bufp, remainp);
  if (len > *remainp)
    Serialization::throw_overrun(len, *remainp, __LINE__, __PRETTY_FUNCTION__, __FILE__);

  const uint8_t* end = *bufp + len;
  size_t remain = len;
  decode_internal(version, bufp, &remain);
  CINDRAL_EXPECT(*bufp <= end);
  *remainp -= len;
  if (*bufp < end)
    *bufp = end;
}

} // namespace Cindral
