// The message reader without a socket: a stream of messages of every shape (empty, longer
// headers, aligned, large enough to be read straight into their buffers, large enough to be
// mappings) comes out whole and in order however it is cut into reads, whatever the size of the
// read buffer, and whether the room of each message is given at once or only after a wait; and
// each header a peer may not send ends the stream after the messages before it.

#include "ReaderDriver.h"

#include "AsyncComm/CommHeader.h"
#include "AsyncComm/MessageReader.h"
#include "Common/Error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace Cindral;
using namespace Cindral::Test;

namespace {

constexpr size_t KiB = 1024, MiB = 1024 * KiB;
constexpr uint32_t MAX_MESSAGE = 8 * MiB;

struct Shape {
  uint8_t header_len;
  uint16_t alignment;
  size_t payload;
};

/// The messages of the stream: group id i + 1, payload bytes a function of both.
const std::vector<Shape> SHAPES = {
    {38, 0, 3},        {38, 0, 0},          {39, 0, 18},
    {64, 0, 300},      {38, 512, 1000},     {38, 0, MessageReader::DIRECT_READ + 1},
    {38, 0, 5},        {38, 4096, 3 * MiB}, {40, 8, 7},
    {38, 0, 70 * KiB}, {38, 0, 2},
};

uint8_t payload_byte(size_t message, size_t at) {
  return static_cast<uint8_t>(message * 31 + at * 7 + (at >> 9));
}

std::vector<uint8_t> wire(const Shape& shape, uint32_t gid) {
  CommHeader header(5);
  header.flags = CommHeader::FLAG_REQUEST;
  header.gid = gid;
  header.header_len = shape.header_len;
  header.alignment = shape.alignment;
  header.total_len = static_cast<uint32_t>(shape.header_len + shape.payload);
  std::vector<uint8_t> bytes(shape.header_len + shape.payload, 0xEE);
  uint8_t* p = bytes.data();
  header.encode(&p);
  for (size_t i = 0; i < shape.payload; ++i)
    bytes[shape.header_len + i] = payload_byte(gid - 1, i);
  return bytes;
}

std::vector<uint8_t> stream_of(const std::vector<Shape>& shapes) {
  std::vector<uint8_t> stream;
  for (size_t i = 0; i < shapes.size(); ++i) {
    auto bytes = wire(shapes[i], static_cast<uint32_t>(i + 1));
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  return stream;
}

void expect_messages(const std::vector<EventPtr>& messages, const std::vector<Shape>& shapes) {
  ASSERT_EQ(messages.size(), shapes.size());
  for (size_t i = 0; i < shapes.size(); ++i) {
    const Event& event = *messages[i];
    SCOPED_TRACE("message " + std::to_string(i + 1));
    EXPECT_EQ(event.header.gid, i + 1);
    EXPECT_EQ(event.group_id, i + 1);
    EXPECT_EQ(event.header.header_len, shapes[i].header_len);
    ASSERT_EQ(event.payload_len, shapes[i].payload);
    if (shapes[i].alignment) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(event.payload) % shapes[i].alignment, 0u);
    }
    size_t wrong = 0;
    for (size_t at = 0; at < event.payload_len; ++at)
      wrong += event.payload[at] != payload_byte(i, at);
    EXPECT_EQ(wrong, 0u);
  }
}

/// How the stream is cut: the size of each read, the read buffer, and whether a message's room
/// comes only after a wait; each a function of a generator of the case's own.
struct Cutting {
  const char* name;
  std::function<size_t(std::mt19937&)> read_size;
  std::function<size_t(std::mt19937&)> buffer_size;
  std::function<bool(std::mt19937&)> defer;
};

void PrintTo(const Cutting& c, std::ostream* os) {
  *os << c.name;
}

const Cutting CUTTINGS[] = {
    {"OneRead", [](std::mt19937&) { return SIZE_MAX; }, [](std::mt19937&) { return 64 * KiB; },
     [](std::mt19937&) { return false; }},
    {"ByteByByte", [](std::mt19937&) { return 1; }, [](std::mt19937&) { return 64 * KiB; },
     [](std::mt19937&) { return false; }},
    {"SmallReadBuffer", [](std::mt19937&) { return SIZE_MAX; }, [](std::mt19937&) { return 64; },
     [](std::mt19937&) { return false; }},
    {"EveryRoomAfterAWait", [](std::mt19937&) { return SIZE_MAX; },
     [](std::mt19937&) { return 64 * KiB; }, [](std::mt19937&) { return true; }},
    {"RandomReadsBuffersAndWaits", [](std::mt19937& g) { return 1 + g() % (100 * KiB); },
     [](std::mt19937& g) { return 64 + g() % (64 * KiB); },
     [](std::mt19937& g) { return g() % 3 == 0; }},
    {"RandomSmallReads", [](std::mt19937& g) { return 1 + g() % 97; },
     [](std::mt19937& g) { return 64 + g() % 200; }, [](std::mt19937& g) { return g() % 2; }},
};

class MessageReaderTest : public ::testing::TestWithParam<Cutting> {};

TEST_P(MessageReaderTest, MessagesComeOutWholeAndInOrderHoweverTheStreamIsCut) {
  const Cutting& c = GetParam();
  std::vector<uint8_t> stream = stream_of(SHAPES);
  // Small messages only when read a byte at a time.
  std::vector<Shape> shapes = SHAPES;
  if (std::string(c.name) == "ByteByByte") {
    shapes.erase(std::remove_if(shapes.begin(), shapes.end(),
                                [](const Shape& s) { return s.payload > 100 * KiB; }),
                 shapes.end());
    stream = stream_of(shapes);
  }
  for (uint32_t seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 generator(seed);
    MessageReader reader(InetAddr(), MAX_MESSAGE);
    std::vector<EventPtr> messages;
    ASSERT_EQ(drive_reader(
                  reader, stream.data(), stream.size(), [&] { return c.read_size(generator); },
                  [&] { return c.buffer_size(generator); }, [&] { return c.defer(generator); },
                  messages),
              Error::OK);
    expect_messages(messages, shapes);
    EXPECT_FALSE(reader.incomplete());
    EXPECT_EQ(reader.kept(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cuttings, MessageReaderTest, ::testing::ValuesIn(CUTTINGS),
                         [](const ::testing::TestParamInfo<Cutting>& info) {
                           return info.param.name;
                         });

TEST(MessageReaderRefusalTest, AHeaderAPeerMayNotSendEndsTheStreamAfterTheMessagesBeforeIt) {
  /// A sound header of an 8-byte payload, its fields changed before it is encoded, or its bytes
  /// after, follows two sound messages.
  struct Row {
    const char* what;
    std::function<void(CommHeader&)> fields;
    std::function<void(std::vector<uint8_t>&)> bytes;
    int code;
  };
  auto none = [](auto&) {};
  const Row rows[] = {
      {"header length below 38", none, [](auto& b) { b[1] = 37; }, Error::COMM_BAD_HEADER},
      {"header length above 64", none, [](auto& b) { b[1] = 65; }, Error::COMM_BAD_HEADER},
      {"checksum", none, [](auto& b) { b[20] ^= 1; }, Error::COMM_HEADER_CHECKSUM_MISMATCH},
      {"total length below the header", [](CommHeader& h) { h.total_len = 37; }, none,
       Error::COMM_BAD_HEADER},
      {"total length above the largest message",
       [](CommHeader& h) { h.total_len = MAX_MESSAGE + 1; }, none, Error::COMM_BAD_HEADER},
      {"alignment not a power of two", [](CommHeader& h) { h.alignment = 12; }, none,
       Error::COMM_BAD_HEADER},
      {"alignment below a pointer", [](CommHeader& h) { h.alignment = 4; }, none,
       Error::COMM_BAD_HEADER},
      {"alignment above 4096", [](CommHeader& h) { h.alignment = 8192; }, none,
       Error::COMM_BAD_HEADER},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<uint8_t> stream = stream_of({SHAPES[0], SHAPES[1]});
    CommHeader header(5);
    header.total_len = 38 + 8;
    row.fields(header);
    std::vector<uint8_t> bytes(38 + 8);
    uint8_t* p = bytes.data();
    header.encode(&p);
    row.bytes(bytes);
    stream.insert(stream.end(), bytes.begin(), bytes.end());
    MessageReader reader(InetAddr(), MAX_MESSAGE);
    std::vector<EventPtr> messages;
    EXPECT_EQ(drive_reader(
                  reader, stream.data(), stream.size(), [] { return SIZE_MAX; },
                  [] { return 64 * KiB; }, [] { return false; }, messages),
              row.code);
    EXPECT_EQ(messages.size(), 2u);
  }
}

} // namespace
