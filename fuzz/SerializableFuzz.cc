// Decodes the versioned envelope and the serialization primitives from arbitrary bytes.
// The first input byte chooses what is decoded: one primitive on its own, or a record whose
// body holds one of each primitive. Whatever decodes is encoded again and must decode to the
// same values.

#include "Common/Error.h"
#include "Common/Serializable.h"
#include "Common/Serialization.h"
#include "Common/String.h"
#include "FuzzCheck.h"

#include <cstring>
#include <vector>

using namespace Cindral;

namespace {

/// A record whose body holds every primitive once, and whose version is 2, so that envelopes
/// of an older version are accepted too. The double is decoded but left out of the comparison:
/// its reduction is not exact for every pair of fields.
class Sampler : public Serializable {
public:
  // Recorded on decoding but left out of operator==: a body from an envelope of version 1 is
  // encoded again under version 2, so the two records would differ here with every value intact.
  uint8_t version_seen = 0;
  uint8_t b8 = 0;
  bool flag = false;
  uint16_t b16 = 0;
  uint32_t b32 = 0;
  uint64_t b64 = 0;
  uint32_t v32 = 0;
  uint64_t v64 = 0;
  String vstr;
  String str16;
  double real = 0;

  bool operator==(const Sampler& other) const {
    return b8 == other.b8 && flag == other.flag && b16 == other.b16 && b32 == other.b32 &&
           b64 == other.b64 && v32 == other.v32 && v64 == other.v64 && vstr == other.vstr &&
           str16 == other.str16;
  }

protected:
  uint8_t encoding_version() const override { return 2; }

  // Must add up to exactly what encode_internal writes: 16 fixed bytes for b8, flag, b16, b32 and
  // b64, then the parts whose length the serializer reports. fuzz_record sizes its buffer from the
  // announced length, so a sum that is too small means a write past its end.
  size_t encoded_length_internal() const override {
    return 1 + 1 + 2 + 4 + 8 + Serialization::encoded_length_vi32(v32) +
           Serialization::encoded_length_vi64(v64) + Serialization::encoded_length_vstr(vstr) +
           Serialization::encoded_length_str16(str16.c_str()) +
           Serialization::encoded_length_double();
  }

  void encode_internal(uint8_t** bufp) const override {
    Serialization::encode_i8(bufp, b8);
    Serialization::encode_bool(bufp, flag);
    Serialization::encode_i16(bufp, b16);
    Serialization::encode_i32(bufp, b32);
    Serialization::encode_i64(bufp, b64);
    Serialization::encode_vi32(bufp, v32);
    Serialization::encode_vi64(bufp, v64);
    Serialization::encode_vstr(bufp, vstr);
    Serialization::encode_str16(bufp, str16.c_str());
    Serialization::encode_double(bufp, real);
  }

  // Reads the fields in the order encode_internal writes them, since the body carries no field
  // tags. The version is only recorded and does not change the layout.
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override {
    version_seen = version;
    b8 = Serialization::decode_i8(bufp, remainp);
    flag = Serialization::decode_bool(bufp, remainp);
    b16 = Serialization::decode_i16(bufp, remainp);
    b32 = Serialization::decode_i32(bufp, remainp);
    b64 = Serialization::decode_i64(bufp, remainp);
    v32 = Serialization::decode_vi32(bufp, remainp);
    v64 = Serialization::decode_vi64(bufp, remainp);
    vstr = Serialization::decode_vstr(bufp, remainp);
    uint16_t len = 0;
    const char* chars = Serialization::decode_str16(bufp, remainp, &len);
    // Cut at the first NUL, because encode_internal passes str16 on as a C string. For five
    // characters with a NUL as the third, len is 5 and strnlen gives 2; keeping all five would
    // make the second decoding yield a shorter string and fail the comparison.
    str16.assign(chars, strnlen(chars, len));
    real = Serialization::decode_double(bufp, remainp);
  }
};

const std::initializer_list<int> DECODING_ERRORS = {
    Error::SERIALIZATION_INPUT_OVERRUN, Error::SERIALIZATION_BAD_VINT,
    Error::SERIALIZATION_BAD_VSTR, Error::PROTOCOL_ERROR};

void fuzz_record(const uint8_t* data, size_t size) {
  Sampler record;
  const uint8_t* cursor = data;
  size_t remain = size;
  try {
    record.decode(&cursor, &remain);
  } catch (const Exception& e) {
    Fuzz::check_refusal(e, DECODING_ERRORS);
    FUZZ_CHECK(cursor >= data && cursor <= data + size);
    return;
  }
  size_t consumed = cursor - data;
  FUZZ_CHECK(consumed <= size && remain == size - consumed);
  // The first byte is the envelope's version, and one above encoding_version() must have been
  // refused. An empty input must have been refused as well, or there would be no byte to read
  // here.
  FUZZ_CHECK(data[0] <= 2);

  std::vector<uint8_t> encoded(record.encoded_length());
  uint8_t* out = encoded.data();
  record.encode(&out);
  FUZZ_CHECK(out == encoded.data() + encoded.size());

  Sampler again;
  const uint8_t* p = encoded.data();
  size_t left = encoded.size();
  // No exception is caught here: bytes that the record itself encoded must decode, so a refusal
  // ends the run.
  again.decode(&p, &left);
  FUZZ_CHECK(left == 0 && p == encoded.data() + encoded.size());
  FUZZ_CHECK(again == record);
}

template <typename T, typename Decode, typename Encode, typename Length>
void round_trip(const uint8_t* data, size_t size, Decode decode, Encode encode, Length length) {
  const uint8_t* cursor = data;
  size_t remain = size;
  T value;
  try {
    value = decode(&cursor, &remain);
  } catch (const Exception& e) {
    Fuzz::check_refusal(e, DECODING_ERRORS);
    FUZZ_CHECK(cursor >= data && cursor <= data + size && remain == size - (cursor - data));
    return;
  }
  size_t consumed = cursor - data;
  FUZZ_CHECK(consumed <= size && remain == size - consumed);
  // The spare byte lets an encoder that writes one byte too many stay inside the buffer, so that
  // the check of written below catches it.
  std::vector<uint8_t> encoded(length(value) + 1);
  uint8_t* out = encoded.data();
  encode(&out, value);
  size_t written = out - encoded.data();
  FUZZ_CHECK(written == static_cast<size_t>(length(value)));
  // An encoding may be shorter than the input it came from, as with a str16 cut at a NUL, but not
  // longer.
  FUZZ_CHECK(written <= consumed);
  const uint8_t* p = encoded.data();
  size_t left = written;
  FUZZ_CHECK(decode(&p, &left) == value);
  FUZZ_CHECK(left == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const uint8_t* body = data + 1;
  size_t body_size = size - 1;
  // Remainders 0 to 3 choose a primitive and 4 the whole record; a first byte of 7 gives 2, a
  // vstr.
  switch (data[0] % 5) {
  case 0:
    round_trip<uint32_t>(body, body_size, Serialization::decode_vi32, Serialization::encode_vi32,
                         [](uint32_t v) { return Serialization::encoded_length_vi32(v); });
    break;
  case 1:
    round_trip<uint64_t>(body, body_size, Serialization::decode_vi64, Serialization::encode_vi64,
                         [](uint64_t v) { return Serialization::encoded_length_vi64(v); });
    break;
  case 2:
    round_trip<String>(
        body, body_size,
        [](const uint8_t** b, size_t* r) { return String(Serialization::decode_vstr(b, r)); },
        [](uint8_t** b, const String& s) { Serialization::encode_vstr(b, s); },
        [](const String& s) { return Serialization::encoded_length_vstr(s); });
    break;
  case 3:
    // The string is cut at its first NUL as in decode_internal, so the value compared is one that
    // c_str() can carry through encoding.
    round_trip<String>(
        body, body_size,
        [](const uint8_t** b, size_t* r) {
          uint16_t len = 0;
          const char* chars = Serialization::decode_str16(b, r, &len);
          return String(chars, strnlen(chars, len));
        },
        [](uint8_t** b, const String& s) { Serialization::encode_str16(b, s.c_str()); },
        [](const String& s) { return Serialization::encoded_length_str16(s.c_str()); });
    break;
  default:
    fuzz_record(body, body_size);
    break;
  }
  return 0;
}
