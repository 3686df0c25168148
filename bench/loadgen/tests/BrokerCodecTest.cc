/*
 * Checks the broker codec against the broker's own header and parameter classes, and the splitting
 * of a byte stream into answers by Connection. answer_bytes() builds answers with those classes,
 * which the tests then feed to BrokerCodec::parse() whole, cut short or damaged. The last test
 * sends a stream of them through a socket pair in uneven pieces.
 */
#include "BrokerCodec.h"
#include "Connection.h"

#include "AsyncComm/CommHeader.h"
#include "Common/Serialization.h"
#include "FsBroker/Lib/Protocol.h"
#include "FsBroker/Lib/Request/Parameters/Append.h"
#include "FsBroker/Lib/Request/Parameters/Pread.h"
#include "FsBroker/Lib/Response/Parameters/Length.h"
#include "FsBroker/Lib/Response/Parameters/Open.h"
#include "FsBroker/Lib/Response/Parameters/Read.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Cindral;
using namespace Cindral::FsBroker::LoadGen;
using Cindral::FsBroker::Lib::Protocol;
namespace Req = Cindral::FsBroker::Lib::Request::Parameters;
namespace Rsp = Cindral::FsBroker::Lib::Response::Parameters;

namespace {

/// An answer as the broker sends it: header, error code, then the record or the error text,
/// then `data` bytes.
std::vector<uint8_t> answer_bytes(uint64_t command, uint32_t id, int32_t code,
                                  const Serializable* record, const std::string& text = "",
                                  size_t data = 0, uint16_t flags = 0) {
  // The error code takes 4 bytes, and an error text 3 more than its characters: "Bad file
  // descriptor" has 19, which makes a payload of 26.
  size_t payload = 4 + (code ? 3 + text.size() : (record ? record->encoded_length() : 0)) + data;
  // Bytes not overwritten below, the data of a read among them, keep the filler 0x5A.
  std::vector<uint8_t> bytes(CommHeader::FIXED_LENGTH + payload, 0x5A);
  CommHeader header(command);
  header.id = id;
  header.flags = flags;
  // Has to be set before encode(), which writes the header with the length it holds at that
  // moment.
  header.total_len = static_cast<uint32_t>(bytes.size());
  uint8_t* cursor = bytes.data();
  header.encode(&cursor);
  Serialization::encode_i32(&cursor, static_cast<uint32_t>(code));
  if (code)
    Serialization::encode_str16(&cursor, text.c_str());
  else if (record)
    record->encode(&cursor);
  return bytes;
}

} // namespace

TEST(BrokerCodecTest, RequestsDecodeAsTheBrokerReadsThem) {
  std::vector<uint8_t> buffer(256);
  Req::Append append(7, 4096, true);
  // The id needs more than 16 bits, so a codec that cut it to its lower half would fail. The 4096
  // data bytes are only announced: they count in the header's total length but not in the length
  // returned.
  size_t length =
      BrokerCodec::encode(buffer.data(), Protocol::COMMAND_APPEND, 0x10003, 9, append, 4096);
  ASSERT_EQ(length, BrokerCodec::encoded_length(append));

  const uint8_t* cursor = buffer.data();
  size_t remain = length;
  CommHeader header;
  header.decode(&cursor, &remain); // throws on a bad checksum
  EXPECT_EQ(header.command, Protocol::COMMAND_APPEND);
  EXPECT_EQ(header.flags, CommHeader::FLAG_REQUEST);
  EXPECT_EQ(header.id, 0x10003u);
  EXPECT_EQ(header.gid, 9u);
  EXPECT_EQ(header.total_len, length + 4096);
  Req::Append decoded;
  decoded.decode(&cursor, &remain);
  // Header and parameters together must use up exactly the encoded bytes.
  EXPECT_EQ(remain, 0u);
  EXPECT_EQ(decoded.get_fd(), 7u);
  EXPECT_EQ(decoded.get_amount(), 4096u);
  EXPECT_TRUE(decoded.get_sync());
}

TEST(BrokerCodecTest, AnswersParseOnlyWhenWholeAndYieldTheirFigures) {
  Rsp::Read read(4096, 5000);
  Rsp::Open open(42);
  // Does not fit in 32 bits, so a value cut short on the way would show.
  Rsp::Length length(1ull << 40);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    // 0 stands for the whole answer. A read's head leaves out its 5000 data bytes, which parse()
    // reports in answer.data but does not take.
    size_t head; // bytes parse() takes
    uint64_t data;
    uint64_t value;
  };
  auto pread = answer_bytes(Protocol::COMMAND_PREAD, 5, 0, &read, "", 5000);
  Case cases[] = {
      {"pread", pread, pread.size() - 5000, 5000, 5000},
      {"open", answer_bytes(Protocol::COMMAND_OPEN, 5, 0, &open), 0, 0, 42},
      {"length", answer_bytes(Protocol::COMMAND_LENGTH, 5, 0, &length), 0, 0, 1ull << 40},
      {"close", answer_bytes(Protocol::COMMAND_CLOSE, 5, 0, nullptr), 0, 0, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t head = c.head ? c.head : c.bytes.size();
    BrokerCodec codec;
    Answer answer;
    // Every prefix shorter than the head, the empty one included, must yield 0 and not throw, as a
    // connection may receive an answer in any pieces.
    for (size_t cut = 0; cut < head; ++cut)
      ASSERT_EQ(codec.parse(c.bytes.data(), cut, answer), 0u) << "at " << cut << " bytes";
    ASSERT_EQ(codec.parse(c.bytes.data(), c.bytes.size(), answer), head);
    EXPECT_EQ(answer.id, 5u);
    EXPECT_EQ(answer.data, c.data);
    EXPECT_EQ(answer.value, c.value);
  }
}

TEST(BrokerCodecTest, ErrorAndMalformedAnswersAreRefused) {
  BrokerCodec codec;
  Answer answer;
  auto error = answer_bytes(Protocol::COMMAND_PREAD, 3, 0x20002, nullptr, "Bad file descriptor");
  // Caught by hand because both the code and the text of the exception are checked.
  try {
    codec.parse(error.data(), error.size(), answer);
    FAIL() << "an error answer parsed";
  } catch (const ErrorAnswer& e) {
    EXPECT_EQ(e.code(), 0x20002);
    EXPECT_STREQ(e.what(), "PREAD answered 0x20002: Bad file descriptor");
  }

  Rsp::Read read(0, 100);
  auto corrupt = answer_bytes(Protocol::COMMAND_PREAD, 3, 0, &read, "", 100);
  corrupt[12] ^= 1; // the id, under the checksum
  auto truncated = answer_bytes(Protocol::COMMAND_CLOSE, 3, 0, nullptr);
  truncated.resize(40); // no room for the error code
  {
    CommHeader header(Protocol::COMMAND_CLOSE);
    // The header is encoded anew with the length 40, so that its checksum holds and the length
    // itself is what gets refused.
    header.total_len = 40;
    uint8_t* cursor = truncated.data();
    header.encode(&cursor);
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* says;
  } cases[] = {
      {"checksum", corrupt, "header"},
      {"data shorter than announced", answer_bytes(Protocol::COMMAND_PREAD, 3, 0, &read, "", 99),
       "carries 99"},
      {"a request", answer_bytes(Protocol::COMMAND_CLOSE, 3, 0, nullptr, "", 0, 1), "request"},
      {"no error code", truncated, "total length 40"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      codec.parse(c.bytes.data(), c.bytes.size(), answer);
      ADD_FAILURE() << "parsed";
    } catch (const ErrorAnswer&) {
      ADD_FAILURE() << "taken for an error answer";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// Pipelined answers reach the connection in pieces of any size, a read's data larger than the
// receive buffer; each comes out whole and in order, the data counted.
TEST(BrokerCodecTest, ConnectionSplitsAStreamOfAnswers) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
  // About three times the 64 KiB receive buffer below, so a read's data cannot be held in one
  // piece.
  Rsp::Read read(0, 200000);
  Rsp::Length length(77);
  std::vector<uint8_t> stream;
  for (int i = 0; i < 3; ++i) {
    auto a = answer_bytes(Protocol::COMMAND_PREAD, 10 + i, 0, &read, "", 200000);
    auto b = answer_bytes(Protocol::COMMAND_LENGTH, 20 + i, 0, &length);
    stream.insert(stream.end(), a.begin(), a.end());
    stream.insert(stream.end(), b.begin(), b.end());
  }
  // Written from a second thread, since the stream of over 600000 bytes may not fit in the
  // socket's buffer before the reader starts to empty it.
  std::thread writer([&] {
    int fd = pair[1];
    // Pieces of these sizes in turn make the cuts fall in headers, records and data alike. The
    // last piece is capped at what remains.
    size_t sizes[] = {1, 37, 4093, 65536, 17};
    for (size_t done = 0, i = 0; done < stream.size(); ++i) {
      size_t n = std::min(sizes[i % std::size(sizes)], stream.size() - done);
      ssize_t w = write(fd, stream.data() + done, n);
      if (w > 0)
        done += static_cast<size_t>(w);
      else
        usleep(1000);
    }
  });

  Connection connection(64 * 1024, 1, 64);
  connection.adopt(pair[0]);
  BrokerCodec codec;
  std::vector<std::pair<uint32_t, uint64_t>> seen;
  Answer answer;
  while (seen.size() < 6) {
    bool more;
    if (connection.receive(more) == 0)
      usleep(1000);
    while (connection.next_answer(codec, answer))
      seen.emplace_back(answer.id, answer.data ? answer.data : answer.value);
  }
  writer.join();
  close(pair[1]);
  // The ids alternate as they were written, so an answer lost, repeated or out of order changes
  // the list.
  std::vector<std::pair<uint32_t, uint64_t>> expected = {{10, 200000}, {20, 77},     {11, 200000},
                                                         {21, 77},     {12, 200000}, {22, 77}};
  EXPECT_EQ(seen, expected);
}
