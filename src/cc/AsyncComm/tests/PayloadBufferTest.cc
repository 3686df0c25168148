// The payload buffer of an incoming message, filled as a reader does: it grows only when full,
// by what has arrived (doubling, at most MAX_STEP at once) and never to the announced length at
// once; its alignment holds through every growth; and the bytes reach the event whole, which
// gives the buffer back.

#include "AsyncComm/PayloadBuffer.h"
#include "AsyncComm/Event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>

using namespace Cindral;

namespace {

constexpr size_t MiB = 1 << 20;
constexpr size_t SMALL = PayloadBuffer::SMALL_PAYLOAD;
constexpr size_t FIRST = PayloadBuffer::FIRST_STEP;
static_assert(PayloadBuffer::MAPPED_PAYLOAD == FIRST && PayloadBuffer::MAX_STEP == 64 * MiB,
              "the rows below are written for these sizes");

/// `bytes` arrive; before they are put at the cursor the buffer (grown first when full) holds
/// `capacity` bytes.
struct Fill {
  size_t bytes;
  size_t capacity;
};

struct Row {
  const char* name;
  size_t len;
  uint16_t alignment;
  size_t in_hand;
  size_t start_capacity;
  std::vector<Fill> fills;
  /// The event's payload is a mapping of its own.
  bool mapped;
};

const std::vector<Row>& rows() {
  // clang-format off
  static const std::vector<Row> all = {
      // name                     len        align in_hand  start      fills {bytes, capacity}, mapped
      {"Empty",                   0,         0,    0,       0,         {}, false},
      {"EmptyAligned",            0,         4096, 0,       0,         {}, false},
      {"OneByte",                 1,         8,    0,       1,         {{1, 1}}, false},
      {"BelowSmall",              SMALL - 1, 4096, 0,       SMALL - 1,
       {{1, SMALL - 1}, {SMALL - 2, SMALL - 1}}, false},
      {"Small",                   SMALL,     0,    0,       SMALL,     {{SMALL, SMALL}}, false},
      {"AboveSmallWholeAtOnce",   SMALL + 1, 8,    100,     SMALL + 1,
       {{100, SMALL + 1}, {SMALL + 1 - 100, SMALL + 1}}, false},
      {"BelowFirstStep",          FIRST - 1, 4096, SMALL,   FIRST - 1,
       {{SMALL, FIRST - 1}, {FIRST - 1 - SMALL, FIRST - 1}}, false},
      {"FirstStep",               FIRST,     0,    SMALL,   FIRST,     {{FIRST, FIRST}}, false},
      {"PastFirstStepIsMapped",   FIRST + 1, 4096, SMALL,   FIRST,
       {{SMALL, FIRST}, {FIRST - SMALL, FIRST}, {1, FIRST + 1}}, true},
      {"DoublesWithItsBytes",     5 * MiB,   8,    1000,    FIRST,
       {{1000, FIRST}, {FIRST - 1000, FIRST}, {FIRST, 4 * MiB}, {MiB, 5 * MiB}}, true},
      {"StartsWithWhatArrived",   5 * MiB,   8,    3 * MiB, 3 * MiB,
       {{3 * MiB, 3 * MiB}, {2 * MiB, 5 * MiB}}, true},
      {"SeveralMaxSteps",         300 * MiB, 4096, 0,       FIRST,
       {{2 * MiB, FIRST}, {2 * MiB, 4 * MiB}, {4 * MiB, 8 * MiB}, {8 * MiB, 16 * MiB},
        {16 * MiB, 32 * MiB}, {32 * MiB, 64 * MiB}, {64 * MiB, 128 * MiB},
        {64 * MiB, 192 * MiB}, {64 * MiB, 256 * MiB}, {44 * MiB, 300 * MiB}}, true},
      {"IncompleteIsFreed",       10 * MiB,  0,    0,       FIRST,
       {{1, FIRST}, {FIRST - 1, FIRST}, {1, 4 * MiB}}, true},
      {"AllInHandPastMapped",     3 * MiB,   8,    3 * MiB, 3 * MiB,   {{3 * MiB, 3 * MiB}}, true},
  };
  // clang-format on
  return all;
}

/// The byte at `offset` of a payload.
uint8_t pattern(size_t offset) {
  return static_cast<uint8_t>(offset ^ (offset >> 8) ^ (offset >> 16) ^ (offset >> 24));
}

/// Fills are written sparsely (their first and last bytes) so that large payloads stay cheap;
/// small ones are written whole.
constexpr size_t TOUCH = 4096;

/// Rows are named by their name in test output, not by their bytes.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

class PayloadBufferTest : public ::testing::TestWithParam<Row> {};

TEST_P(PayloadBufferTest, GrowsWithItsBytesAndHandsThemOnWhole) {
  const Row& row = GetParam();

  auto base_aligned = [&row](const uint8_t* base) {
    return row.alignment == 0 || reinterpret_cast<uintptr_t>(base) % row.alignment == 0;
  };
  PayloadBuffer buffer;
  ASSERT_TRUE(buffer.start(row.len, row.alignment, row.in_hand));
  ASSERT_TRUE(buffer.active());
  EXPECT_EQ(row.len, buffer.length());
  EXPECT_EQ(row.start_capacity, buffer.room());
  EXPECT_TRUE(base_aligned(buffer.cursor()));

  std::vector<std::pair<size_t, size_t>> written; // offset, length
  size_t filled = 0;
  for (const Fill& fill : row.fills) {
    SCOPED_TRACE("at " + std::to_string(filled) + " bytes");
    if (buffer.room() == 0) {
      ASSERT_TRUE(buffer.grow());
    }
    EXPECT_EQ(fill.capacity, filled + buffer.room());
    ASSERT_LE(fill.bytes, buffer.room());
    EXPECT_TRUE(base_aligned(buffer.cursor() - filled));
    uint8_t* base = buffer.cursor() - filled;
    size_t head = std::min(fill.bytes, TOUCH);
    size_t tail_start = std::max(filled + head, filled + fill.bytes - std::min(fill.bytes, TOUCH));
    for (auto [offset, length] :
         {std::pair{filled, head}, std::pair{tail_start, filled + fill.bytes - tail_start}}) {
      for (size_t i = offset; i < offset + length; ++i)
        base[i] = pattern(i);
      written.emplace_back(offset, length);
    }
    buffer.filled(fill.bytes);
    filled += fill.bytes;
    EXPECT_EQ(row.len - filled, buffer.remaining());
    EXPECT_EQ(filled == row.len, buffer.complete());
  }

  if (!buffer.complete()) {
    buffer.reset();
    EXPECT_FALSE(buffer.active());
    return;
  }
  auto event = std::make_unique<Event>(Event::MESSAGE, InetAddr());
  buffer.give_to(*event);
  EXPECT_FALSE(buffer.active());
  ASSERT_NE(nullptr, event->payload);
  EXPECT_EQ(row.len, event->payload_len);
  EXPECT_EQ(row.alignment != 0, event->payload_aligned);
  EXPECT_TRUE(base_aligned(event->payload));
  EXPECT_EQ(row.mapped, event->payload_mapped != 0);
  for (auto [offset, length] : written)
    for (size_t i = offset; i < offset + length; ++i)
      ASSERT_EQ(pattern(i), event->payload[i]) << "payload byte " << i;

  // The event gives the buffer back; a mapping is gone from the address space (the sanitizer
  // builds check heap buffers).
  void* mapping = const_cast<uint8_t*>(event->payload);
  bool mapped = event->payload_mapped != 0;
  event.reset();
  if (mapped) {
    unsigned char resident;
    EXPECT_EQ(-1, mincore(mapping, 1, &resident));
    EXPECT_EQ(ENOMEM, errno);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PayloadBufferTest, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

} // namespace
