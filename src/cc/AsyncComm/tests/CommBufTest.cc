/*
 * Checks how a message lays out its header and payload, who owns an attached second buffer, and
 * how an unsent message is reported. The payload is written through data_ptr, then
 * write_header_and_reset fills in the front of the buffer and rewinds the send cursors. That order
 * matters, because the call accepts data_ptr only at the end of the primary buffer or back at its
 * start. The expected sizes build on a fixed header of 38 bytes.
 */
#include "AsyncComm/CommBuf.h"
#include "Common/Error.h"
#include "Common/Logger.h"
#include "Common/Serialization.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Cindral;

namespace {

CommHeader request_header() {
  CommHeader header(9, 5000);
  header.flags = CommHeader::FLAG_REQUEST;
  header.id = 77;
  return header;
}

// Decodes a copy because decode zeroes the checksum bytes of its input; working on the message
// itself would spoil the header that is to be sent or compared.
CommHeader decode_front(const CommBuf& cbuf) {
  std::vector<uint8_t> bytes(cbuf.data.base, cbuf.data.base + CommHeader::FIXED_LENGTH);
  const uint8_t* ptr = bytes.data();
  size_t remaining = bytes.size();
  CommHeader header;
  header.decode(&ptr, &remaining);
  return header;
}

} // namespace

TEST(CommBufTest, PayloadOnly) {
  CommBufPtr cbuf(new CommBuf(request_header(), 4));
  EXPECT_EQ(42u, cbuf->data.size);
  EXPECT_EQ(42u, cbuf->header.total_len);
  EXPECT_EQ(cbuf->data.base + 38, cbuf->data_ptr);
  EXPECT_EQ(nullptr, cbuf->ext.base);
  EXPECT_EQ(nullptr, cbuf->ext_ptr);

  Serialization::encode_i32(&cbuf->data_ptr, 0x01020304);
  cbuf->write_header_and_reset();
  EXPECT_EQ(cbuf->data.base, cbuf->data_ptr);
  CommHeader sent = decode_front(*cbuf);
  EXPECT_EQ(42u, sent.total_len);
  EXPECT_EQ(77u, sent.id);
  EXPECT_EQ(9u, sent.command);
  // The integer is stored low byte first, so 0x01020304 begins with 0x04, right behind the 38
  // header bytes.
  EXPECT_EQ(0x04, cbuf->data.base[38]);
}

TEST(CommBufTest, SecondBufferTakesOwnership) {
  uint8_t* bytes = new uint8_t[100];
  memset(bytes, 'x', 100);
  StaticBuffer buffer(bytes, 100, true);
  CommBufPtr cbuf(new CommBuf(request_header(), 8, buffer));

  // The constructor takes both the pointer and the ownership out of the caller's buffer, so just
  // one of the two will free the array.
  EXPECT_EQ(nullptr, buffer.base);
  EXPECT_FALSE(buffer.own);
  EXPECT_EQ(bytes, cbuf->ext.base);
  EXPECT_TRUE(cbuf->ext.own);
  EXPECT_EQ(38u + 8 + 100, cbuf->header.total_len);
  EXPECT_EQ(bytes, cbuf->ext_ptr);
  // Dropping the message releases the bytes once (checked by the sanitizer builds).
}

TEST(CommBufTest, SecondBufferNotOwnedStaysWithCaller) {
  uint8_t bytes[16] = {};
  StaticBuffer buffer(bytes, sizeof(bytes), false);
  {
    // The bytes live on the stack, so the message must not free them and has to end before they
    // do.
    CommBufPtr cbuf(new CommBuf(request_header(), 0, buffer));
    EXPECT_EQ(bytes, cbuf->ext.base);
    EXPECT_FALSE(cbuf->ext.own);
    EXPECT_EQ(38u + 16, cbuf->header.total_len);
  }
  EXPECT_EQ(bytes, buffer.base);
}

TEST(CommBufTest, SharedArrayIsKeptAliveByEveryMessage) {
  boost::shared_array<uint8_t> text(new uint8_t[10]);
  memcpy(text.get(), "abcdefghij", 10);
  CommBufPtr first(new CommBuf(CommHeader(), 0, text, 10));
  CommBufPtr second(new CommBuf(CommHeader(), 0, text, 4));
  EXPECT_EQ(3, text.use_count());
  EXPECT_EQ(48u, first->header.total_len);
  EXPECT_EQ(42u, second->header.total_len);
  EXPECT_FALSE(first->ext.own);

  // After both resets the second message holds the last reference, so its bytes must still be
  // readable.
  text.reset();
  first.reset();
  EXPECT_EQ(0, memcmp(second->ext_ptr, "abcd", 4));
}

TEST(CommBufTest, WriteHeaderAndResetIsRepeatable) {
  uint8_t ext_bytes[3] = {1, 2, 3};
  StaticBuffer buffer(ext_bytes, 3, false);
  CommBufPtr cbuf(new CommBuf(request_header(), 2, buffer));
  *cbuf->data_ptr++ = 'o';
  *cbuf->data_ptr++ = 'k';
  cbuf->write_header_and_reset();
  std::vector<uint8_t> first(cbuf->data.base, cbuf->data.base + cbuf->data.size);

  // The connection advances the send cursors, then the message is sent again.
  cbuf->data_ptr = cbuf->data.base;
  cbuf->ext_ptr += 3;
  // data_ptr stands at the start this time, not at the end; the second call must accept that and
  // produce the same bytes, checksum included.
  cbuf->write_header_and_reset();
  EXPECT_EQ(first, std::vector<uint8_t>(cbuf->data.base, cbuf->data.base + cbuf->data.size));
  EXPECT_EQ(cbuf->ext.base, cbuf->ext_ptr);
  EXPECT_EQ(43u, decode_front(*cbuf).total_len);
}

TEST(CommBufTest, AnUnsentMessageIsReportedOnceToASenderThatAsked) {
  // The sender's request to be told and the connection's verdict may come in either order.
  struct Case {
    const char* name;
    std::vector<char> steps; // w: written, u: unsent, o: the sender asks
    int reports;
  };
  const Case cases[] = {
      {"written, then asked", {'w', 'o'}, 0}, {"asked, then written", {'o', 'w'}, 0},
      {"asked, then unsent", {'o', 'u'}, 1},  {"unsent, then asked", {'u', 'o'}, 1},
      {"never asked, unsent", {'u'}, 0},
  };
  for (const Case& c : cases) {
    CommBufPtr cbuf(new CommBuf(CommHeader(1, 0), 0));
    int reports = 0;
    int reported = 0;
    for (char step : c.steps) {
      if (step == 'w')
        cbuf->set_written();
      else if (step == 'u')
        cbuf->set_unsent(Error::COMM_BROKEN_CONNECTION);
      else
        cbuf->on_unsent([&](int error) {
          ++reports;
          reported = error;
        });
    }
    EXPECT_EQ(reports, c.reports) << c.name;
    if (reports) {
      EXPECT_EQ(reported, Error::COMM_BROKEN_CONNECTION) << c.name;
    }
    // No case has more than two steps, so looking at the first and the last finds any 'w'.
    EXPECT_EQ(cbuf->written(), c.steps.front() == 'w' || c.steps.back() == 'w') << c.name;
  }
}

TEST(CommBufDeathTest, PartlyFilledPayloadAborts) {
  CommBufPtr cbuf(new CommBuf(request_header(), 4));
  // With two of four bytes filled the cursor is neither at the end nor at the start, the two
  // places the check allows.
  cbuf->data_ptr += 2;
  EXPECT_DEATH(
      {
        Logger::get()->out = stderr;
        cbuf->write_header_and_reset();
      },
      "failed expectation: \\(data_ptr-data.base\\) == \\(int\\)data.size \\|\\| "
      "data_ptr == data.base");
}
