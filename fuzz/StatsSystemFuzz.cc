// Decodes a statistics record from arbitrary bytes into an empty StatsSystem. A record that
// decodes must encode again, and that encoding must decode to a record with the same groups
// and the same encoded length (the doubles' reduction is not exact, so the bytes may differ).

#include "Common/Error.h"
#include "Common/StatsSystem.h"
#include "FuzzCheck.h"

#include <vector>

using namespace Cindral;

namespace {

std::vector<uint8_t> encode(const StatsSystem& record) {
  std::vector<uint8_t> bytes(record.encoded_length());
  uint8_t* out = bytes.data();
  record.encode(&out);
  FUZZ_CHECK(out == bytes.data() + bytes.size());
  return bytes;
}

const std::initializer_list<int> DECODING_ERRORS = {
    Error::SERIALIZATION_INPUT_OVERRUN, Error::SERIALIZATION_BAD_VINT,
    Error::SERIALIZATION_BAD_VSTR, Error::PROTOCOL_ERROR};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  StatsSystem record(0);
  const uint8_t* cursor = data;
  size_t remain = size;
  try {
    record.decode(&cursor, &remain);
  } catch (const Exception& e) {
    Fuzz::check_refusal(e, DECODING_ERRORS);
    FUZZ_CHECK(cursor >= data && cursor <= data + size);
    return 0;
  }
  FUZZ_CHECK(cursor >= data && remain == size - (cursor - data));

  std::vector<uint8_t> first;
  try {
    first = encode(record);
  } catch (const Exception& e) {
    // A decoded list can be too long for a group's 16-bit length once encoded again.
    Fuzz::check_refusal(e, {Error::BAD_VALUE});
    return 0;
  }
  StatsSystem again(0);
  const uint8_t* p = first.data();
  size_t left = first.size();
  again.decode(&p, &left);
  FUZZ_CHECK(left == 0);
  FUZZ_CHECK(static_cast<const StatsSerializable&>(again) ==
             static_cast<const StatsSerializable&>(record));
  FUZZ_CHECK(again.categories == record.categories);
  FUZZ_CHECK(again.encoded_length() == first.size());
  return 0;
}
