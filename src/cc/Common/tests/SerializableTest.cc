/*
 * Checks the envelope that Serializable puts around a record: a version byte, the body length as a
 * variable-length integer, then the body. Probe sets its version, encoded size and read size
 * separately, so one instance can write bytes that a differently configured one reads. The encode
 * helper turns a record into bytes; the tests compare these or pass them to decode and check how
 * far the cursor and the remaining count moved. Bad input throws, whereas a decoder that leaves
 * its body aborts the process.
 */
#include "Common/Serializable.h"
#include "Common/Exception.h"
#include "Common/Serialization.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

using namespace Cindral;
namespace S = Cindral::Serialization;

namespace {

typedef std::vector<uint8_t> Bytes;

/// A record whose body is `body_len` bytes of `fill` and whose decoder reads
/// `read_len` bytes of it.
class Probe : public Serializable {
public:
  // body_len matters for encoding and read_len for decoding, so a pure reader passes 0 as its body
  // length.
  Probe(uint8_t version, size_t body_len, size_t read_len)
      : m_version(version), m_body_len(body_len), m_read_len(read_len) {}

  // Filled in by decode_internal to show what the base class handed to it.
  uint8_t decoded_version = 0;
  size_t remain_seen = 0;
  Bytes read;

protected:
  uint8_t encoding_version() const override { return m_version; }
  size_t encoded_length_internal() const override { return m_body_len; }
  // The bytes count up from 1, so a shifted or skipped byte shows in the comparison.
  void encode_internal(uint8_t** bufp) const override {
    for (size_t i = 0; i < m_body_len; ++i)
      S::encode_i8(bufp, static_cast<uint8_t>(i + 1));
  }
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp) override {
    decoded_version = version;
    // Taken before the loop, because each decode_i8 lowers the count.
    remain_seen = *remainp;
    for (size_t i = 0; i < m_read_len; ++i)
      read.push_back(S::decode_i8(bufp, remainp));
  }

private:
  uint8_t m_version;
  size_t m_body_len;
  size_t m_read_len;
};

/// A decoder that moves the cursor past the body's end: a programming error.
class Runaway : public Probe {
public:
  Runaway() : Probe(1, 2, 0) {}

protected:
  // Moves the pointer without touching the count. With the 2-byte body below, 3 is one past its
  // end but still inside the 6-byte buffer.
  void decode_internal(uint8_t, const uint8_t** bufp, size_t*) override { *bufp += 3; }
};

Bytes encode(const Serializable& record) {
  // Sized exactly by encoded_length, so the check below proves that the announced and the written
  // length agree.
  Bytes buf(record.encoded_length());
  uint8_t* p = buf.data();
  record.encode(&p);
  EXPECT_EQ(buf.data() + buf.size(), p);
  return buf;
}

} // namespace

TEST(SerializableTest, EmptyBody) {
  EXPECT_EQ((Bytes{0x01, 0x00}), encode(Probe(1, 0, 0)));
}

TEST(SerializableTest, EnvelopeOfALongBody) {
  Bytes bytes = encode(Probe(1, 200, 0));
  ASSERT_EQ(203u, bytes.size());
  EXPECT_EQ(0x01, bytes[0]);
  // 200 needs two length bytes: its low seven bits, 0x48, with the continuation bit give 0xC8, and
  // the rest gives 0x01. The total is 1 + 2 + 200 = 203.
  EXPECT_EQ(0xC8, bytes[1]);
  EXPECT_EQ(0x01, bytes[2]);
  EXPECT_EQ(1, bytes[3]);
}

TEST(SerializableTest, UnreadTailIsSkipped) {
  Bytes bytes = encode(Probe(1, 10, 0));
  bytes.push_back(0x99); // the caller's next field
  Probe reader(1, 0, 6);
  const uint8_t* p = bytes.data();
  size_t remain = bytes.size();
  reader.decode(&p, &remain);
  EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6}), reader.read);
  EXPECT_EQ(10u, reader.remain_seen);
  // The reader took 6 of 10 body bytes, yet the cursor stands behind the whole body: 1 version
  // byte, 1 length byte and 10 more. The caller's field is the one byte left.
  EXPECT_EQ(bytes.data() + 12, p);
  EXPECT_EQ(1u, remain);
}

TEST(SerializableTest, OlderVersionsAreAccepted) {
  Bytes bytes = encode(Probe(1, 3, 0));
  Probe reader(4, 0, 3);
  const uint8_t* p = bytes.data();
  size_t remain = bytes.size();
  reader.decode(&p, &remain);
  // The decoder receives the version found in the data, not the reader's own 4.
  EXPECT_EQ(1, reader.decoded_version);
  EXPECT_EQ(0u, remain);
}

TEST(SerializableTest, DecodingErrors) {
  struct Case {
    const char* name;
    Bytes input;
    int code;
    const char* message;
    size_t consumed;
  };
  // The consumed count shows where decoding stopped. In the last case the version, the length and
  // two body bytes are taken, 4 in all, before the third read fails although two bytes follow.
  const Case cases[] = {
      // The version is refused before the length, which here is not even there.
      {"newer version", {0x02}, Error::PROTOCOL_ERROR, "Unsupported version 2", 1},
      {"version 255", {0xFF, 0x00}, Error::PROTOCOL_ERROR, "Unsupported version 255", 1},
      {"empty input", {}, Error::SERIALIZATION_INPUT_OVERRUN, "Need 1 bytes but only 0 remain", 0},
      {"no length",
       {0x01},
       Error::SERIALIZATION_INPUT_OVERRUN,
       "Need 1 bytes but only 0 remain",
       1},
      {"bad length",
       {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
       Error::SERIALIZATION_BAD_VINT,
       "Error decoding vint32",
       7},
      {"length beyond the input",
       {0x01, 0x05, 1, 2, 3},
       Error::SERIALIZATION_INPUT_OVERRUN,
       "Need 5 bytes but only 3 remain",
       2},
      // The body's decoder sees only the body, never the bytes behind it.
      {"decoder reads past the body",
       {0x01, 0x02, 1, 2, 3, 4},
       Error::SERIALIZATION_INPUT_OVERRUN,
       "Need 1 bytes but only 0 remain",
       4},
  };
  for (const Case& c : cases) {
    Probe reader(1, 0, 3);
    const uint8_t* p = c.input.data();
    size_t remain = c.input.size();
    try {
      reader.decode(&p, &remain);
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (Exception& e) {
      EXPECT_EQ(c.code, e.code()) << c.name;
      EXPECT_STREQ(c.message, e.what()) << c.name;
      EXPECT_EQ(c.consumed, static_cast<size_t>(p - c.input.data())) << c.name;
    }
    // Excludes the last case, where two bytes were read before the error. In the others the
    // failure comes before the body's decoder runs.
    if (c.code != Error::SERIALIZATION_INPUT_OVERRUN || c.consumed < 3) {
      EXPECT_TRUE(reader.read.empty()) << c.name;
    }
  }
}

TEST(SerializableDeathTest, DecoderPastTheBodyEndIsAProgrammingError) {
  // This style runs the test program anew for the child process instead of continuing in a plain
  // fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Bytes bytes{0x01, 0x02, 1, 2, 3, 4};
  // The pattern is matched against the child's standard error, so the logger has to write there.
  EXPECT_EXIT(
      {
        Logger::get()->out = stderr;
        Runaway reader;
        const uint8_t* p = bytes.data();
        size_t remain = bytes.size();
        reader.decode(&p, &remain);
      },
      testing::KilledBySignal(SIGABRT), "FATAL .*failed expectation: \\*bufp <= end\n");
}
