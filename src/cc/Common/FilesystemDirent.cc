/*
 * Defines the body of a directory entry on the wire: name, length, modification time and directory
 * flag, in that order. The length calculation, the encoder and the decoder must change together.
 */
#include "Common/FilesystemDirent.h"

#include "Common/Serialization.h"

namespace Cindral {

size_t FilesystemDirent::encoded_length_internal() const {
  // The 13 is 8 bytes of length, 4 of modification time and 1 of directory flag.
  return Serialization::encoded_length_vstr(name) + 13;
}

void FilesystemDirent::encode_internal(uint8_t** bufp) const {
  Serialization::encode_vstr(bufp, name);
  Serialization::encode_i64(bufp, length);
  Serialization::encode_i32(bufp, static_cast<uint32_t>(last_modification_time));
  Serialization::encode_i8(bufp, is_dir ? 1 : 0);
}

void FilesystemDirent::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  name = Serialization::decode_vstr(bufp, remainp);
  length = Serialization::decode_i64(bufp, remainp);
  last_modification_time = static_cast<time_t>(Serialization::decode_i32(bufp, remainp));
  is_dir = Serialization::decode_i8(bufp, remainp) != 0;
}

} // namespace Cindral
