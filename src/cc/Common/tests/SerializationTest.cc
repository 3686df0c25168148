/*
 * Checks the byte layout and the error behaviour of the primitive encoders and decoders:
 * fixed-width integers, variable-length integers, two string forms and doubles. The encode helper
 * runs an encoder against a guarded buffer and returns exactly the bytes written, which a test
 * compares with a literal layout or decodes again. Decoders share a cursor and a remaining count
 * that must move together, and decode_failure checks this when one throws. The error tables also
 * pin how many bytes were consumed before the throw.
 */
#include "Common/Serialization.h"
#include "Common/Exception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace Cindral;
namespace S = Cindral::Serialization;

namespace {

typedef std::vector<uint8_t> Bytes;

// Encodes into a buffer with guard bytes behind it and checks that the
// encoder wrote exactly `expected_len` bytes.
Bytes encode(const std::function<void(uint8_t**)>& encoder, size_t expected_len) {
  // The 8 extra bytes keep a small overrun inside the vector, where the loop below can see it.
  Bytes buf(expected_len + 8, 0xEE);
  uint8_t* p = buf.data();
  encoder(&p);
  EXPECT_EQ(expected_len, static_cast<size_t>(p - buf.data()));
  for (size_t i = expected_len; i < buf.size(); ++i)
    EXPECT_EQ(0xEE, buf[i]) << "written past the encoded length";
  // Drops the guard so that callers can compare the result with the expected bytes directly.
  buf.resize(expected_len);
  return buf;
}

// Holds copies, so it can be examined after the exception is gone.
struct Failure {
  int code;
  std::string message;
  size_t consumed;
};

// Runs a decoder over `input` and reports the error it raised and how many
// bytes it consumed.
Failure decode_failure(const Bytes& input,
                       const std::function<void(const uint8_t**, size_t*)>& decoder) {
  const uint8_t* p = input.data();
  size_t remain = input.size();
  try {
    decoder(&p, &remain);
  } catch (Exception& e) {
    // Even on failure the cursor and the count must agree: bytes taken plus bytes left equal the
    // input size.
    EXPECT_EQ(input.size(), static_cast<size_t>(p - input.data()) + remain);
    return {e.code(), e.what(), static_cast<size_t>(p - input.data())};
  }
  // FAIL cannot be used in a function that returns a value. The zeros returned next let the caller
  // carry on with its comparisons.
  ADD_FAILURE() << "nothing thrown";
  return {0, "", 0};
}

} // namespace

TEST(SerializationTest, FixedWidthIntegers) {
  Bytes bytes = encode(
      [](uint8_t** p) {
        S::encode_i8(p, 0xAB);
        S::encode_bool(p, true);
        S::encode_bool(p, false);
        S::encode_i16(p, 0x1234);
        S::encode_i32(p, 0x89ABCDEF);
        S::encode_i64(p, 0x0102030405060708ull);
      },
      17);
  // Integers are stored low byte first, so 0x1234 becomes 0x34, 0x12. The widths add up to 1 + 1 +
  // 1 + 2 + 4 + 8 = 17.
  EXPECT_EQ((Bytes{0xAB, 1, 0, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 8, 7, 6, 5, 4, 3, 2, 1}), bytes);

  // Overwrites the byte that held the encoded false, which is why both booleans below read as
  // true.
  bytes[2] = 0x7F; // any nonzero byte reads as true
  const uint8_t* p = bytes.data();
  size_t remain = bytes.size();
  EXPECT_EQ(0xAB, S::decode_i8(&p, &remain));
  EXPECT_TRUE(S::decode_bool(&p, &remain));
  EXPECT_TRUE(S::decode_bool(&p, &remain));
  EXPECT_EQ(0x1234, S::decode_i16(&p, &remain));
  EXPECT_EQ(0x89ABCDEFu, S::decode_i32(&p, &remain));
  EXPECT_EQ(0x0102030405060708ull, S::decode_i64(&p, &remain));
  EXPECT_EQ(0u, remain);
  EXPECT_EQ(bytes.data() + bytes.size(), p);
}

TEST(SerializationTest, Vi32) {
  struct Case {
    uint32_t value;
    Bytes bytes;
  };
  // Each byte carries seven bits, lowest group first, and its top bit says that another follows,
  // so 128 becomes 0x80, 0x01. The values sit on both sides of 2^7, 2^14, 2^21 and 2^28, where the
  // length grows by one. The largest value leaves 32 - 28 = 4 bits for the fifth byte, hence 0x0F.
  const Case cases[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x80, 0x80, 0x01}},
      {(1u << 21) - 1, {0xFF, 0xFF, 0x7F}},
      {1u << 21, {0x80, 0x80, 0x80, 0x01}},
      {(1u << 28) - 1, {0xFF, 0xFF, 0xFF, 0x7F}},
      {1u << 28, {0x80, 0x80, 0x80, 0x80, 0x01}},
      {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.bytes.size(), static_cast<size_t>(S::encoded_length_vi32(c.value))) << c.value;
    EXPECT_EQ(c.bytes, encode([&](uint8_t** p) { S::encode_vi32(p, c.value); }, c.bytes.size()))
        << c.value;
    // Decodes the bytes of the table and not the encoder's output, so matching mistakes on both
    // sides cannot cancel out.
    const uint8_t* p = c.bytes.data();
    size_t remain = c.bytes.size();
    EXPECT_EQ(c.value, S::decode_vi32(&p, &remain));
    EXPECT_EQ(0u, remain);
  }
}

TEST(SerializationTest, Vi64) {
  struct Case {
    uint64_t value;
    size_t length;
  };
  // The length grows after every seven bits. Nine bytes hold 63 bits, so 2^63 - 1 still fits in
  // nine and 2^63 needs a tenth.
  const Case cases[] = {
      {0, 1},
      {0x7F, 1},
      {0x80, 2},
      {0x3FFF, 2},
      {0x4000, 3},
      {0x1FFFFF, 3},
      {0x200000, 4},
      {0xFFFFFFF, 4},
      {0x10000000, 5},
      {0x7FFFFFFFFull, 5},
      {0x800000000ull, 6},
      {0x3FFFFFFFFFFull, 6},
      {0x40000000000ull, 7},
      {0x1FFFFFFFFFFFFull, 7},
      {0x2000000000000ull, 8},
      {0xFFFFFFFFFFFFFFull, 8},
      {0x100000000000000ull, 9},
      {(1ull << 63) - 1, 9},
      {1ull << 63, 10},
      {UINT64_MAX, 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.length, static_cast<size_t>(S::encoded_length_vi64(c.value))) << c.value;
    Bytes bytes = encode([&](uint8_t** p) { S::encode_vi64(p, c.value); }, c.length);
    // The top bit must be set on all bytes but the last, or a decoder would stop early or run on.
    for (size_t i = 0; i < bytes.size(); ++i)
      EXPECT_EQ(i + 1 < bytes.size(), (bytes[i] & 0x80) != 0) << c.value << " byte " << i;
    const uint8_t* p = bytes.data();
    size_t remain = bytes.size();
    EXPECT_EQ(c.value, S::decode_vi64(&p, &remain));
    EXPECT_EQ(0u, remain);
  }
  // Nine full bytes carry 63 bits, which leaves a single bit for the tenth.
  EXPECT_EQ((Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
            encode([](uint8_t** p) { S::encode_vi64(p, UINT64_MAX); }, 10));
}

TEST(SerializationTest, LastVintByteKeepsOnlyItsLowBits) {
  // Four bytes supply 28 bits, so just the low four bits of the fifth fit into the result. The
  // surplus bits of 0x7F are dropped without an error.
  Bytes vi32{0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  const uint8_t* p = vi32.data();
  size_t remain = vi32.size();
  EXPECT_EQ(0xFFFFFFFFu, S::decode_vi32(&p, &remain));

  // The first nine bytes carry zeros and a continuation bit. From the tenth only the lowest bit
  // counts, and it lands at bit 63.
  Bytes vi64{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7F};
  p = vi64.data();
  remain = vi64.size();
  EXPECT_EQ(1ull << 63, S::decode_vi64(&p, &remain));
}

TEST(SerializationTest, Vstr) {
  // The layout is a variable-length size, the bytes, then a zero that the size does not count.
  EXPECT_EQ((Bytes{0x03, 'a', 'b', 'c', 0x00}),
            encode([](uint8_t** p) { S::encode_vstr(p, String("abc")); }, 5));
  // An empty string still takes two bytes, a zero length and the terminator. The form with an
  // explicit length, checked next, keeps a zero inside the data instead of stopping there.
  EXPECT_EQ((Bytes{0x00, 0x00}), encode([](uint8_t** p) { S::encode_vstr(p, String()); }, 2));
  EXPECT_EQ((Bytes{0x02, 'x', 0x00, 0x00}),
            encode([](uint8_t** p) { S::encode_vstr(p, "x\0y", 2); }, 4));

  std::string long_text(200, 'L');
  // 200 needs two length bytes, so the total is 2 + 200 + 1 = 203, whether computed from the text
  // or from its length alone.
  EXPECT_EQ(203u, S::encoded_length_vstr(long_text));
  EXPECT_EQ(203u, S::encoded_length_vstr(200));
  Bytes bytes = encode([&](uint8_t** p) { S::encode_vstr(p, long_text); }, 203);
  EXPECT_EQ(0xC8, bytes[0]);
  EXPECT_EQ(0x01, bytes[1]);
  const uint8_t* p = bytes.data();
  size_t remain = bytes.size();
  const char* str = S::decode_vstr(&p, &remain);
  // The decoder returns a pointer into the input, just behind the two length bytes, and makes no
  // copy. The result is therefore valid only as long as the buffer is, and the stored terminator
  // lets it be used as a C string.
  EXPECT_EQ(reinterpret_cast<const char*>(bytes.data() + 2), str);
  EXPECT_EQ(long_text, str);
  EXPECT_EQ(0u, remain);
}

TEST(SerializationTest, Str16) {
  // A null pointer is encoded like an empty string: a two-byte zero length and the terminator, so
  // a reader cannot tell them apart.
  EXPECT_EQ((Bytes{0x00, 0x00, 0x00}), encode([](uint8_t** p) { S::encode_str16(p, nullptr); }, 3));
  EXPECT_EQ((Bytes{0x00, 0x00, 0x00}), encode([](uint8_t** p) { S::encode_str16(p, ""); }, 3));
  EXPECT_EQ((Bytes{0x02, 0x00, 'h', 'i', 0x00}),
            encode([](uint8_t** p) { S::encode_str16(p, "hi"); }, 5));
  EXPECT_EQ(5u, S::encoded_length_str16("hi"));

  // The final 0x55 stands for data behind the string and must be left unread.
  Bytes bytes{0x02, 0x00, 'h', 'i', 0x00, 0x55};
  const uint8_t* p = bytes.data();
  size_t remain = bytes.size();
  uint16_t len = 0;
  EXPECT_STREQ("hi", S::decode_str16(&p, &remain, &len));
  // The reported length leaves out the terminator, although decoding consumes it.
  EXPECT_EQ(2, len);
  EXPECT_EQ(1u, remain);
}

TEST(SerializationTest, Str16KeepsBytesAndLengthInStep) {
  // A string beyond the 16-bit length is cut to 65535 bytes, so that a
  // reader finds the terminator where the length says.
  std::string huge(70000, 'h');
  // 2 length bytes, 65535 characters and the terminator make 65538. Merely truncating the length
  // to 16 bits would store 70000 - 65536 = 4464, and a reader would then find text where the
  // terminator belongs.
  EXPECT_EQ(65538u, S::encoded_length_str16(huge.c_str()));
  Bytes bytes = encode([&](uint8_t** p) { S::encode_str16(p, huge.c_str()); }, 65538);
  const uint8_t* p = bytes.data();
  size_t remain = bytes.size();
  uint16_t len = 0;
  const char* str = S::decode_str16(&p, &remain, &len);
  EXPECT_EQ(65535, len);
  EXPECT_EQ(std::string(65535, 'h'), str);
  EXPECT_EQ(0u, remain);
}

TEST(SerializationTest, Double) {
  struct Case {
    double value;
    int64_t ipart;
    int64_t fpart;
  };
  // A double travels as two 64-bit integers, the whole part and the fraction times 10^18. Both
  // carry the sign, so -2.25 becomes -2 and -250000000000000000.
  const Case cases[] = {
      {0.0, 0, 0},       {1.5, 1, 500000000000000000},   {-2.25, -2, -250000000000000000},
      {1e6, 1000000, 0}, {0.125, 0, 125000000000000000},
  };
  for (const Case& c : cases) {
    Bytes expected = encode(
        [&](uint8_t** p) {
          S::encode_i64(p, c.ipart);
          S::encode_i64(p, c.fpart);
        },
        16);
    EXPECT_EQ(expected, encode([&](uint8_t** p) { S::encode_double(p, c.value); }, 16)) << c.value;
    // Reads the bytes built from the two integers, so decoding is checked independently of
    // encode_double.
    const uint8_t* p = expected.data();
    size_t remain = expected.size();
    EXPECT_DOUBLE_EQ(c.value, S::decode_double(&p, &remain));
    EXPECT_EQ(0u, remain);
  }
  EXPECT_EQ(16, S::encoded_length_double());
}

TEST(SerializationTest, DoubleOutsideTheWireRangeIsClamped) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    int64_t ipart;
  };
  // Not-a-number becomes 0, and values beyond the 64-bit range take the nearest limit, with a zero
  // fraction in each case. Converting such a double to int64_t directly is undefined in C++, so
  // the clamp has to come first. There is no decoding here, since the original value cannot be
  // recovered.
  const Case cases[] = {{std::nan(""), 0},
                        {inf, INT64_MAX},
                        {1e300, INT64_MAX},
                        {-inf, INT64_MIN},
                        {-1e300, INT64_MIN}};
  for (const Case& c : cases) {
    Bytes expected = encode(
        [&](uint8_t** p) {
          S::encode_i64(p, c.ipart);
          S::encode_i64(p, 0);
        },
        16);
    EXPECT_EQ(expected, encode([&](uint8_t** p) { S::encode_double(p, c.value); }, 16)) << c.value;
  }
}

TEST(SerializationTest, DoubleEquality) {
  EXPECT_TRUE(S::equal(1.5, 1.5));
  EXPECT_FALSE(S::equal(1.5, 1.25));
  EXPECT_TRUE(S::equal(1.0, 1.0 + 1e-19)); // lost below the 18th decimal
  // These differ in sign alone, so comparing magnitudes would wrongly pass them as equal.
  EXPECT_FALSE(S::equal(-2.25, 2.25));
}

TEST(SerializationTest, DecodingErrors) {
  const std::string overrun_1_0 = "Need 1 bytes but only 0 remain";
  struct Case {
    const char* name;
    Bytes input;
    std::function<void(const uint8_t**, size_t*)> decoder;
    int code;
    std::string message;
    // Bytes the cursor had passed when the error was raised.
    size_t consumed;
  };
  // The wrappers give the decoders one common signature and discard their results, since just the
  // error matters here.
  auto i8 = [](const uint8_t** p, size_t* r) { S::decode_i8(p, r); };
  auto vi32 = [](const uint8_t** p, size_t* r) { S::decode_vi32(p, r); };
  auto vi64 = [](const uint8_t** p, size_t* r) { S::decode_vi64(p, r); };
  auto vstr = [](const uint8_t** p, size_t* r) { S::decode_vstr(p, r); };
  auto str16 = [](const uint8_t** p, size_t* r) {
    uint16_t len;
    S::decode_str16(p, r, &len);
  };
  // Every byte asks for another. Ten of them alone are therefore cut short, while an eleventh
  // makes the number too long.
  const Bytes ten_ff(10, 0xFF);
  Bytes ten_ff_and_0 = ten_ff;
  ten_ff_and_0.push_back(0);
  // Fixed-width reads check the size first and consume nothing on failure, whereas a
  // variable-length number has consumed the bytes it went through. Five 0xFF bytes thus end in an
  // overrun at 5, and a sixth byte turns that into a bad number at 6. Strings consume their length
  // before the body is checked, and the need includes the terminator: length 3 asks for 4. For the
  // length 2^64-1 adding one would wrap to 0 and pass, so the need stays at the maximum. A 16-bit
  // length of 65535 needs 65536, which takes a wider type.
  const Case cases[] = {
      {"i8 on empty input", {}, i8, Error::SERIALIZATION_INPUT_OVERRUN, overrun_1_0, 0},
      {"bool on empty input",
       {},
       [](const uint8_t** p, size_t* r) { S::decode_bool(p, r); },
       Error::SERIALIZATION_INPUT_OVERRUN,
       overrun_1_0,
       0},
      {"i16 with 1 left",
       {1},
       [](const uint8_t** p, size_t* r) { S::decode_i16(p, r); },
       Error::SERIALIZATION_INPUT_OVERRUN,
       "Need 2 bytes but only 1 remain",
       0},
      {"i32 with 3 left",
       {1, 2, 3},
       [](const uint8_t** p, size_t* r) { S::decode_i32(p, r); },
       Error::SERIALIZATION_INPUT_OVERRUN,
       "Need 4 bytes but only 3 remain",
       0},
      {"i64 with 7 left", Bytes(7, 0), [](const uint8_t** p, size_t* r) { S::decode_i64(p, r); },
       Error::SERIALIZATION_INPUT_OVERRUN, "Need 8 bytes but only 7 remain", 0},
      {"double fraction short", Bytes(12, 0),
       [](const uint8_t** p, size_t* r) { S::decode_double(p, r); },
       Error::SERIALIZATION_INPUT_OVERRUN, "Need 8 bytes but only 4 remain", 8},
      {"vi32 cut short", Bytes(5, 0xFF), vi32, Error::SERIALIZATION_INPUT_OVERRUN, overrun_1_0, 5},
      {"vi32 too long",
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
       vi32,
       Error::SERIALIZATION_BAD_VINT,
       "Error decoding vint32",
       6},
      {"vi32 on empty input", {}, vi32, Error::SERIALIZATION_INPUT_OVERRUN, overrun_1_0, 0},
      {"vi64 cut short", ten_ff, vi64, Error::SERIALIZATION_INPUT_OVERRUN, overrun_1_0, 10},
      {"vi64 too long", ten_ff_and_0, vi64, Error::SERIALIZATION_BAD_VINT, "Error decoding vint64",
       11},
      {"vstr body short",
       {0x03, 'a', 'b', 'c'},
       vstr,
       Error::SERIALIZATION_INPUT_OVERRUN,
       "Need 4 bytes but only 3 remain",
       1},
      {"vstr bad terminator",
       {0x03, 'a', 'b', 'c', 'd'},
       vstr,
       Error::SERIALIZATION_BAD_VSTR,
       "Error decoding vstr",
       5},
      {"vstr length 2^64-1",
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 'a', 0},
       vstr,
       Error::SERIALIZATION_INPUT_OVERRUN,
       "Need 18446744073709551615 bytes but only 2 remain",
       10},
      {"vstr length 2^64-2",
       {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 'a', 0},
       vstr,
       Error::SERIALIZATION_INPUT_OVERRUN,
       "Need 18446744073709551615 bytes but only 2 remain",
       10},
      {"vstr length equal to what remains",
       {0x02, 'a', 'b'},
       vstr,
       Error::SERIALIZATION_INPUT_OVERRUN,
       "Need 3 bytes but only 2 remain",
       1},
      {"str16 length short",
       {0x01},
       str16,
       Error::SERIALIZATION_INPUT_OVERRUN,
       "Need 2 bytes but only 1 remain",
       0},
      {"str16 body short",
       {0x05, 0x00, 'a', 'b'},
       str16,
       Error::SERIALIZATION_INPUT_OVERRUN,
       "Need 6 bytes but only 2 remain",
       2},
      {"str16 length 65535",
       {0xFF, 0xFF, 'a', 0},
       str16,
       Error::SERIALIZATION_INPUT_OVERRUN,
       "Need 65536 bytes but only 2 remain",
       2},
  };
  for (const Case& c : cases) {
    // The table's decoder runs on exactly the input shown, so the cursor starts at 0 in each case.
    Failure f = decode_failure(c.input, c.decoder);
    EXPECT_EQ(c.code, f.code) << c.name;
    EXPECT_EQ(c.message, f.message) << c.name;
    EXPECT_EQ(c.consumed, f.consumed) << c.name;
  }
}

TEST(SerializationTest, OverrunNamesTheDecoder) {
  Bytes none;
  // The pointer of an empty vector may be null, so the decoder has to test the count before it
  // reads through it.
  const uint8_t* p = none.data();
  size_t remain = 0;
  try {
    S::decode_i32(&p, &remain);
    FAIL() << "nothing thrown";
  } catch (Exception& e) {
    // The exception must name the decoder that was called, which tells a maintainer which read ran
    // out of input.
    EXPECT_NE(nullptr, strstr(e.func(), "decode_i32"));
    EXPECT_NE(0, e.line());
  }
}
