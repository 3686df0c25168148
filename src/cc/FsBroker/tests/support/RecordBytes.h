#pragma once

#include "Common/Serializable.h"

#include <cstdint>
#include <vector>

namespace Cindral::FsBroker::Test {

/// The envelope of a record as bytes.
inline std::vector<uint8_t> encode_record(const Serializable& record) {
  std::vector<uint8_t> bytes(record.encoded_length());
  uint8_t* p = bytes.data();
  record.encode(&p);
  return bytes;
}

} // namespace Cindral::FsBroker::Test
