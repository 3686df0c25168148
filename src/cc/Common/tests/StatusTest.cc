/*
 * Turns Status and FilesystemDirent records into bytes and back, and checks the line of text a
 * Status prints. Both records use the same framing: a version byte, a body length, then
 * little-endian fields, with a string held as its length, its characters and a zero byte. The two
 * helpers take whole records through that form, while the tests of broken input call decode()
 * directly to catch what it throws. One test formats a Status while another thread decodes into
 * it.
 */
#include "Common/Status.h"
#include "Common/Exception.h"
#include "Common/FilesystemDirent.h"
#include "Common/Serialization.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <thread>
#include <vector>

using namespace Cindral;

namespace {

typedef std::vector<uint8_t> Bytes;

// The buffer is sized by encoded_length() and filled by encode(), so the two must agree: the
// cursor has to stop exactly at the end.
template <typename Record>
Bytes encode(const Record& record) {
  Bytes buf(record.encoded_length());
  uint8_t* p = buf.data();
  record.encode(&p);
  EXPECT_EQ(buf.data() + buf.size(), p);
  return buf;
}

// Expects the record to consume all of the input, including body bytes beyond the fields it knows.
template <typename Record>
void decode(Record& record, const Bytes& bytes) {
  const uint8_t* p = bytes.data();
  size_t remain = bytes.size();
  record.decode(&p, &remain);
  EXPECT_EQ(0u, remain);
}

} // namespace

TEST(StatusTest, CodeNames) {
  EXPECT_STREQ("OK", Status::code_to_string(Status::OK));
  EXPECT_STREQ("WARNING", Status::code_to_string(Status::WARNING));
  EXPECT_STREQ("CRITICAL", Status::code_to_string(Status::CRITICAL));
  EXPECT_STREQ("UNKNOWN", Status::code_to_string(static_cast<Status::Code>(7)));
  EXPECT_STREQ("UNKNOWN", Status::code_to_string(static_cast<Status::Code>(-1)));
}

TEST(StatusTest, OutputLine) {
  struct Case {
    int code;
    const char* text;
    const char* expected;
  };
  // The separator is left out only for OK with empty text; WARNING with empty text still ends in "
  // - ".
  const Case cases[] = {
      {0, "", "fsbroker OK"},
      {0, "fine", "fsbroker OK - fine"},
      {1, "", "fsbroker WARNING - "},
      {2, "disk full", "fsbroker CRITICAL - disk full"},
      {7, "odd", "fsbroker UNKNOWN - odd"},
  };
  for (const Case& c : cases) {
    Status status(static_cast<Status::Code>(c.code), c.text);
    EXPECT_EQ(c.expected, status.format_output_line("fsbroker"));
  }
}

TEST(StatusTest, ByteForm) {
  EXPECT_EQ((Bytes{0x01, 0x06, 0, 0, 0, 0, 0x00, 0x00}), encode(Status()));
  EXPECT_EQ((Bytes{0x01, 0x08, 0x02, 0, 0, 0, 0x02, 'n', 'o', 0x00}),
            encode(Status(Status::CRITICAL, "no")));

  Status status;
  // The body length 9 covers four code bytes, the text length 2, "ok", its zero byte and one extra
  // byte, 0xAA.
  decode(status, {0x01, 0x09, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 'o', 'k', 0x00, 0xAA});
  Status::Code code;
  String text;
  status.get(&code, text);
  EXPECT_EQ(-1, code); // the unread tail of the body is skipped
  EXPECT_EQ("ok", text);
}

TEST(StatusTest, FailedTextKeepsTheNewCode) {
  Status status(Status::OK, "before");
  // The text claims 5 characters but only one is left in the body. The code is stored before the
  // text fails, so WARNING ends up beside the old text.
  Bytes bytes{0x01, 0x06, 0x01, 0, 0, 0, 0x05, 'x'};
  const uint8_t* p = bytes.data();
  size_t remain = bytes.size();
  EXPECT_THROW(status.decode(&p, &remain), Exception);
  EXPECT_EQ(Status::WARNING, status.code);
  EXPECT_EQ("before", status.text);
  // The mutex was released.
  EXPECT_EQ("svc WARNING - before", status.format_output_line("svc"));
}

TEST(StatusTest, FormattingWhileDecoding) {
  Status status;
  Bytes bytes = encode(Status(Status::CRITICAL, "down"));
  std::thread decoder([&] {
    for (int i = 0; i < 2000; ++i)
      decode(status, bytes);
  });
  for (int i = 0; i < 2000; ++i) {
    String line = status.format_output_line("svc");
    // Code and text must change as a pair. A line such as "svc CRITICAL" would mean that
    // formatting ran between the two assignments.
    EXPECT_TRUE(line == "svc OK" || line == "svc CRITICAL - down") << line;
  }
  decoder.join();
}

TEST(FilesystemDirentTest, ByteForm) {
  FilesystemDirent dirent("a", 5, 1000000000, false);
  // The 2 is the version and length bytes. The body is 3 bytes of name, 8 of length, 4 of time and
  // 1 flag, which makes 16.
  EXPECT_EQ(16u, dirent.encoded_length() - 2);
  EXPECT_EQ(
      (Bytes{0x01, 0x10, 0x01, 'a', 0x00, 5, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xCA, 0x9A, 0x3B, 0x00}),
      encode(dirent));

  FilesystemDirent copy;
  decode(copy, encode(FilesystemDirent("dir", 0x123456789ull, 7, true)));
  EXPECT_EQ("dir", copy.name);
  EXPECT_EQ(0x123456789ull, copy.length);
  EXPECT_EQ(7, copy.last_modification_time);
  EXPECT_TRUE(copy.is_dir);
}

TEST(FilesystemDirentTest, WireQuirks) {
  struct Case {
    const char* name;
    time_t written;
    time_t read;
  };
  // The time travels as its low 32 bits and is read back unsigned, so -1 returns as 4294967295.
  const Case cases[] = {
      {"beyond 32 bits", (time_t{1} << 32) + 5, 5},
      {"top bit of the low word", time_t{0x80000000}, time_t{0x80000000}},
      {"negative", -1, time_t{0xFFFFFFFF}},
  };
  for (const Case& c : cases) {
    FilesystemDirent dirent;
    decode(dirent, encode(FilesystemDirent("f", 1, c.written, false)));
    EXPECT_EQ(c.read, dirent.last_modification_time) << c.name;
  }

  // Any nonzero byte is a directory; an embedded zero byte ends the name.
  FilesystemDirent dirent;
  decode(dirent,
         {0x01, 0x12, 0x03, 'a', 0x00, 'b', 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x07});
  EXPECT_EQ("a", dirent.name);
  EXPECT_EQ(1u, dirent.length);
  EXPECT_EQ(2, dirent.last_modification_time);
  EXPECT_TRUE(dirent.is_dir);
}

TEST(FilesystemDirentTest, ShortBodies) {
  Bytes full = encode(FilesystemDirent("name", 9, 9, true));
  for (size_t body = 0; body + 2 < full.size(); ++body) {
    Bytes cut(full.begin(), full.begin() + 2 + body);
    // The header is made to match the shortened body, so the overrun comes from a field inside the
    // body and not from a wrong body length.
    cut[1] = static_cast<uint8_t>(body);
    FilesystemDirent dirent;
    const uint8_t* p = cut.data();
    size_t remain = cut.size();
    try {
      dirent.decode(&p, &remain);
      ADD_FAILURE() << "body of " << body << " bytes accepted";
    } catch (Exception& e) {
      EXPECT_EQ(Error::SERIALIZATION_INPUT_OVERRUN, e.code()) << body;
    }
  }
}

TEST(FilesystemDirentTest, ArbitraryInputFailsCleanly) {
  // Every input either decodes or raises a decoding error; the sanitizer
  // builds catch any read outside the exactly sized input.
  std::mt19937 gen(42);
  Bytes valid = encode(FilesystemDirent("entry", 1, 2, false));
  for (int round = 0; round < 20000; ++round) {
    Bytes input = valid;
    input.resize(gen() % (valid.size() + 4));
    // Overwrites one to four bytes; the empty check also keeps the modulo from dividing by zero.
    for (int flips = gen() % 4; flips >= 0 && !input.empty(); --flips)
      input[gen() % input.size()] = static_cast<uint8_t>(gen());
    const uint8_t* p = input.data();
    size_t remain = input.size();
    FilesystemDirent dirent;
    Status status;
    try {
      if (round % 2)
        dirent.decode(&p, &remain);
      else
        status.decode(&p, &remain);
      ASSERT_LE(p, input.data() + input.size());
    } catch (Exception& e) {
      ASSERT_TRUE(e.code() == Error::PROTOCOL_ERROR || (e.code() >> 16) == 8) << e.code();
    }
  }
}
