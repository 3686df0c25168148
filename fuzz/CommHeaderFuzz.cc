// Decodes a message header from arbitrary bytes. The first input byte chooses whether the
// checksum field is fixed up first, so that the accepted path is reached as often as the
// refused one.

#include "AsyncComm/CommHeader.h"
#include "Common/Checksum.h"
#include "Common/Error.h"
#include "Common/Serialization.h"
#include "FuzzCheck.h"

#include <cstring>
#include <vector>

using namespace Cindral;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  bool fix_checksum = data[0] & 1;
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (fix_checksum && bytes.size() >= CommHeader::FIXED_LENGTH) {
    memset(bytes.data() + 6, 0, 4);
    uint32_t sum = fletcher32(bytes.data(), CommHeader::FIXED_LENGTH);
    uint8_t* p = bytes.data() + 6;
    Serialization::encode_i32(&p, sum);
  }
  const std::vector<uint8_t> original = bytes;

  CommHeader header;
  const uint8_t* cursor = bytes.data();
  size_t remain = bytes.size();
  try {
    header.decode(&cursor, &remain);
  } catch (const Exception& e) {
    Fuzz::check_refusal(e, {Error::COMM_BAD_HEADER, Error::COMM_HEADER_CHECKSUM_MISMATCH});
    if (e.code() == Error::COMM_BAD_HEADER) {
      FUZZ_CHECK(original.size() < CommHeader::FIXED_LENGTH);
      FUZZ_CHECK(cursor == bytes.data() && remain == bytes.size());
    } else {
      FUZZ_CHECK(!fix_checksum);
      FUZZ_CHECK(cursor == bytes.data() + CommHeader::FIXED_LENGTH);
    }
    return 0;
  }
  FUZZ_CHECK(original.size() >= CommHeader::FIXED_LENGTH);
  FUZZ_CHECK(cursor == bytes.data() + CommHeader::FIXED_LENGTH);
  FUZZ_CHECK(remain == original.size() - CommHeader::FIXED_LENGTH);
  // The caller's checksum bytes are zeroed, nothing else of the input changes.
  FUZZ_CHECK(memcmp(bytes.data() + 6, "\0\0\0\0", 4) == 0);
  FUZZ_CHECK(memcmp(bytes.data(), original.data(), 6) == 0);
  FUZZ_CHECK(memcmp(bytes.data() + 10, original.data() + 10, original.size() - 10) == 0);

  // Encoding the decoded header gives back the 38 input bytes, checksum included.
  uint8_t encoded[CommHeader::FIXED_LENGTH];
  uint8_t* out = encoded;
  uint32_t received = header.header_checksum;
  header.encode(&out);
  FUZZ_CHECK(out == encoded + CommHeader::FIXED_LENGTH);
  FUZZ_CHECK(header.header_checksum == received);
  FUZZ_CHECK(memcmp(encoded, original.data(), CommHeader::FIXED_LENGTH) == 0);
  return 0;
}
