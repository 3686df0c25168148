#pragma once

#include "Common/Error.h"
#include "Common/Exception.h"
#include "FuzzCheck.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace Cindral::Fuzz {

/// Encodes a record into a buffer of exactly its announced length.
template <typename Record>
std::vector<uint8_t> encode_record(const Record& record) {
  std::vector<uint8_t> bytes(record.encoded_length());
  uint8_t* out = bytes.data();
  record.encode(&out);
  FUZZ_CHECK(out == bytes.data() + bytes.size());
  return bytes;
}

/// Decodes one record of type Record from arbitrary bytes through its envelope. A refusal must
/// be a decoding error that leaves the cursor inside the input; an accepted record is encoded
/// again, and that encoding must decode to a record that encodes to the same bytes.
template <typename Record>
void record_round_trip(const uint8_t* data, size_t size) {
  std::vector<uint8_t> first;
  {
    Record record;
    const uint8_t* cursor = data;
    size_t remain = size;
    try {
      record.decode(&cursor, &remain);
    } catch (const Exception& e) {
      check_refusal(e, {Error::SERIALIZATION_INPUT_OVERRUN, Error::SERIALIZATION_BAD_VINT,
                        Error::SERIALIZATION_BAD_VSTR, Error::PROTOCOL_ERROR});
      FUZZ_CHECK(cursor >= data && cursor <= data + size);
      return;
    }
    size_t consumed = cursor - data;
    FUZZ_CHECK(consumed <= size && remain == size - consumed);
    FUZZ_CHECK(data[0] <= 1);
    first = encode_record(record);
  }
  Record again;
  const uint8_t* cursor = first.data();
  size_t remain = first.size();
  again.decode(&cursor, &remain);
  FUZZ_CHECK(remain == 0 && cursor == first.data() + first.size());
  std::vector<uint8_t> second = encode_record(again);
  FUZZ_CHECK(first == second);
}

/// Runs record_round_trip over the bytes after the first one, for the record type the first
/// byte chooses: Records in their order, the byte taken modulo their number.
template <typename... Records>
void chosen_record_round_trip(const uint8_t* data, size_t size) {
  if (size == 0)
    return;
  size_t choice = data[0] % sizeof...(Records);
  size_t index = 0;
  ((index++ == choice ? record_round_trip<Records>(data + 1, size - 1) : void()), ...);
}

} // namespace Cindral::Fuzz
