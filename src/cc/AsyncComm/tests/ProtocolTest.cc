/*
 * Checks error messages byte by byte as they are built, and the code and text read back from
 * received events. Outgoing messages are compared past their 38-byte header; incoming ones are
 * made by hand from raw strings, so that payloads cut off at any field can be tried. Both
 * directions share one layout: a 4-byte code, a 2-byte length, the text and a terminating zero.
 */
#include "AsyncComm/Protocol.h"
#include "Common/Error.h"
#include "Common/Serialization.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace Cindral;

namespace {

/// A received MESSAGE event whose payload is `bytes`.
EventPtr message_event(const std::string& bytes) {
  auto event = std::make_shared<Event>(Event::MESSAGE, InetAddr(0x7F000001, 15863));
  // The extra byte is not counted in payload_len and stays unset, so nothing may rely on a zero
  // after the payload.
  uint8_t* payload = new uint8_t[bytes.size() + 1];
  memcpy(payload, bytes.data(), bytes.size());
  event->payload = payload;
  event->payload_len = bytes.size();
  return event;
}

/// The payload of an outgoing message.
std::string payload_of(const CommBufPtr& cbuf) {
  return std::string((const char*)cbuf->data.base + 38, cbuf->data.size - 38);
}

std::string code_bytes(int32_t code) {
  uint8_t buf[4];
  uint8_t* ptr = buf;
  Serialization::encode_i32(&ptr, code);
  return std::string((const char*)buf, 4);
}

} // namespace

TEST(ProtocolTest, ErrorMessageLayout) {
  CommHeader request(21, 0);
  request.flags = CommHeader::FLAG_URGENT;
  request.id = 1234;
  request.gid = 99;

  // The total is 38 header + 4 code + 2 length + 3 text + 1 zero = 48. Id, group id, command and
  // flags must be carried over from the request.
  CommBufPtr cbuf(Protocol::create_error_message(request, Error::FSBROKER_BAD_FILE_HANDLE, "bad"));
  EXPECT_EQ(48u, cbuf->header.total_len);
  EXPECT_EQ(1234u, cbuf->header.id);
  EXPECT_EQ(99u, cbuf->header.gid);
  EXPECT_EQ(21u, cbuf->header.command);
  EXPECT_EQ(CommHeader::FLAG_URGENT, cbuf->header.flags);
  // The code is spelled as a number, so renumbering the constant fails here. The literal is split
  // because the hex escape would otherwise swallow the "ba" of "bad", and its size is given
  // because it contains zeros.
  EXPECT_EQ(code_bytes(0x20001) + std::string("\x03\x00"
                                              "bad\0",
                                              6),
            payload_of(cbuf));
  cbuf->write_header_and_reset(); // filled exactly

  // A null text is sent as an empty one: length 0 and the terminator still follow the code, giving
  // 38 + 4 + 2 + 1 = 45.
  CommBufPtr empty(Protocol::create_error_message(request, 7, nullptr));
  EXPECT_EQ(45u, empty->header.total_len);
  EXPECT_EQ(code_bytes(7) + std::string(3, '\0'), payload_of(empty));
  empty->write_header_and_reset();
}

TEST(ProtocolTest, ErrorMessageLengthIsCapped) {
  CommHeader request;
  // The lengths straddle the cap of 32767: 32766 goes out whole, while 40000 is cut to 32767, for
  // a total of 32812.
  for (size_t len : {32766, 32767, 32768, 40000, 70000}) {
    std::string text(len, 'm');
    CommBufPtr cbuf(Protocol::create_error_message(request, 1, text.c_str()));
    size_t sent = std::min<size_t>(len, 32767);
    EXPECT_EQ(38u + 4 + 2 + sent + 1, cbuf->header.total_len) << len;
    const uint8_t* ptr = cbuf->data.base + 38 + 4;
    size_t remaining = cbuf->data.size - 38 - 4;
    uint16_t field = 0;
    const char* str = Serialization::decode_str16(&ptr, &remaining, &field);
    EXPECT_EQ(sent, field);
    EXPECT_EQ(std::string(sent, 'm'), std::string(str));
    // Nothing left over means the decoder consumed the terminator along with the text.
    EXPECT_EQ(0u, remaining);
    cbuf->write_header_and_reset();
  }
}

TEST(ProtocolTest, ResponseCode) {
  Event error(Event::ERROR, InetAddr(), Error::REQUEST_TIMEOUT);
  // The payload alone would decode as code 0, so this shows that an ERROR event's own error takes
  // precedence.
  error.payload = new uint8_t[4]{0, 0, 0, 0};
  error.payload_len = 4;
  EXPECT_EQ(Error::REQUEST_TIMEOUT, Protocol::response_code(&error));

  EXPECT_EQ(Error::SERIALIZATION_INPUT_OVERRUN, Protocol::response_code(message_event("").get()));
  EXPECT_EQ(Error::SERIALIZATION_INPUT_OVERRUN,
            Protocol::response_code(message_event("abc").get()));
  EXPECT_EQ(0, Protocol::response_code(message_event(code_bytes(0)).get()));
  // Bytes after the first four do not affect the code.
  EXPECT_EQ(-5, Protocol::response_code(message_event(code_bytes(-5) + "xyz").get()));
}

TEST(ProtocolTest, StringFormatMessage) {
  std::string long_text(200, 'q');
  for (size_t i = 0; i < long_text.size(); ++i)
    long_text[i] = 'a' + i % 26;
  const std::string overrun = " - SERIALIZATION input buffer overrun";

  // Once the length field is present, the text follows the bytes that remain, not the announced
  // length: "abc" comes back with its terminator as 4 bytes, 201 bytes are cut to 150, and an
  // announced 200 (C8 00, low byte first) with 6 present gives those 6.
  struct Case {
    const char* name;
    std::string payload;
    std::string expected;
  } cases[] = {
      {"no code", "ab", "Need 4 bytes but only 2 remain" + overrun},
      {"success", code_bytes(0) + "whatever", "CINDRAL ok"},
      {"no length", code_bytes(5) + "x", "Need 2 bytes but only 1 remain" + overrun},
      {"short message",
       code_bytes(5) + std::string("\x03\x00"
                                   "abc\0",
                                   6),
       std::string("abc\0", 4)},
      {"long message", code_bytes(5) + std::string("\xC8\x00", 2) + long_text + '\0',
       long_text.substr(0, 150)},
      {"truncated message", code_bytes(5) + std::string("\xC8\x00", 2) + "abcdef", "abcdef"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expected, Protocol::string_format_message(message_event(c.payload).get()))
        << c.name;

  EXPECT_EQ("NULL event", Protocol::string_format_message(nullptr));
  Event timeout(Event::ERROR, InetAddr(0x7F000001, 80), Error::REQUEST_TIMEOUT);
  EXPECT_EQ(timeout.to_str(), Protocol::string_format_message(&timeout));
}
