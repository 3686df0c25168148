// The send queue of one connection, driven by the results a writev may return: what it gathers
// is exactly the unsent bytes in order, a message leaves (and gives back its charge) only once
// written whole, and what is dropped is reported unsent with the error.

#include "AsyncComm/SendQueue.h"
#include "AsyncComm/CommBuf.h"
#include "AsyncComm/MemoryAccount.h"
#include "Common/Error.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <sys/uio.h>

using namespace Cindral;

namespace {

/// Every message's first buffer starts with its header.
constexpr size_t H = CommHeader::FIXED_LENGTH;
constexpr int NO_EXT = -1;

struct Message {
  uint32_t payload; ///< bytes after the header in the first buffer
  int ext;          ///< bytes of the second buffer: 0 an empty one, NO_EXT none
};

/// `written` more bytes have left (0 at first: nothing yet); then the queue gathers `pieces` and
/// holds `left` messages.
struct Step {
  size_t written;
  std::vector<size_t> pieces;
  size_t left;
};

struct Row {
  const char* name;
  std::vector<Message> messages;
  int max;
  std::vector<Step> steps;
  /// What the rest is dropped with; 0 leaves it to the queue's destructor.
  int drop_error;
};

std::vector<Message> times(size_t n, Message message) {
  return std::vector<Message>(n, message);
}

/// `first`, then `n` times `unit`.
std::vector<size_t> repeat(size_t n, const std::vector<size_t>& unit,
                           std::vector<size_t> first = {}) {
  std::vector<size_t> all = std::move(first);
  for (size_t i = 0; i < n; ++i)
    all.insert(all.end(), unit.begin(), unit.end());
  return all;
}

std::vector<Row> rows() {
  return {
      {"DataOnlyWrittenWhole", {{10, NO_EXT}}, 64, {{0, {H + 10}, 1}, {H + 10, {}, 0}}, 0},
      {"ByteThenEachBufferEnd",
       {{2, 3}},
       64,
       {{0, {H + 2, 3}, 1}, {1, {H + 1, 3}, 1}, {H + 1, {3}, 1}, {1, {2}, 1}, {2, {}, 0}},
       0},
      {"WriteEndsInsideSecondBuffer",
       {{4, 10}},
       64,
       {{0, {H + 4, 10}, 1}, {H + 4 + 3, {7}, 1}, {7, {}, 0}},
       0},
      {"EmptySecondBufferGivesNoPiece",
       {{5, 0}, {0, 6}},
       64,
       {{0, {H + 5, H, 6}, 2}, {H + 5, {H, 6}, 1}, {H, {6}, 1}, {6, {}, 0}},
       0},
      {"EndsAtMessageBoundary",
       {{0, NO_EXT}, {0, NO_EXT}, {1, 1}},
       64,
       {{0, {H, H, H + 1, 1}, 3}, {H, {H, H + 1, 1}, 2}, {H + H + 1 + 1, {}, 0}},
       0},
      {"SpansWholeMessagesIntoFirstBuffer",
       {{1, NO_EXT}, {2, 4}, {3, NO_EXT}, {4, 5}},
       64,
       {{0, {H + 1, H + 2, 4, H + 3, H + 4, 5}, 4},
        {(H + 1) + (H + 6) + (H + 3) + 2, {H + 2, 5}, 1},
        {H + 2 + 5, {}, 0}},
       0},
      {"SpansWholeMessagesIntoSecondBuffer",
       {{1, 2}, {3, 4}, {5, 6}},
       64,
       {{0, {H + 1, 2, H + 3, 4, H + 5, 6}, 3}, {(H + 3) + (H + 7) + H + 5 + 1, {5}, 1}},
       Error::COMM_SEND_ERROR},
      {"PartWrittenMessagesDropped",
       {{8, 8}, {1, NO_EXT}, {2, 0}},
       64,
       {{0, {H + 8, 8, H + 1, H + 2}, 3}, {H + 3, {5, 8, H + 1, H + 2}, 3}},
       Error::COMM_BROKEN_CONNECTION},
      {"UnwrittenQueueGoesWithTheQueue",
       {{1, 1}, {2, NO_EXT}},
       64,
       {{0, {H + 1, 1, H + 2}, 2}, {H + 1, {1, H + 2}, 2}},
       0},
      {"MaxFourFillsEverySlot",
       {{1, 1}, {2, 2}, {3, 3}},
       4,
       {{0, {H + 1, 1, H + 2, 2}, 3},
        {H + 1, {1, H + 2, 2, H + 3}, 3},
        {1, {H + 2, 2, H + 3, 3}, 2},
        {H + 4 + H + 3, {3}, 1},
        {3, {}, 0}},
       0},
      {"MaxFiveAfterPartWrite",
       {{1, 1}, {2, 2}, {3, 3}, {4, 4}},
       5,
       {{0, {H + 1, 1, H + 2, 2, H + 3}, 4}, {H + 1, {1, H + 2, 2, H + 3, 3}, 4}},
       Error::COMM_NOT_CONNECTED},
      {"MoreThanTheHandlersSixtyFour",
       times(40, {1, 1}),
       64,
       {{0, repeat(32, {H + 1, 1}), 40},
        {31 * (H + 2) + H + 1, repeat(8, {H + 1, 1}, {1}), 9},
        {1 + 8 * (H + 2), {}, 0}},
       0},
      {"MaxOneStillSends",
       {{1, NO_EXT}, {2, NO_EXT}},
       1,
       {{0, {H + 1}, 2}, {H + 1, {H + 2}, 1}, {H + 2, {}, 0}},
       0},
  };
}

/// A message as a sender makes it; its bytes (header, payload, second buffer) are appended to
/// `stream`, each payload byte telling its place in the stream.
CommBufPtr make_message(const Message& message, std::string& stream) {
  CommHeader header(1);
  CommBufPtr cbp;
  if (message.ext == NO_EXT) {
    cbp = new CommBuf(header, message.payload);
  } else {
    StaticBuffer ext(new uint8_t[message.ext], static_cast<uint32_t>(message.ext), true);
    cbp = new CommBuf(header, message.payload, ext);
  }
  size_t place = stream.size() + H;
  for (uint32_t i = 0; i < message.payload; ++i)
    *cbp->data_ptr++ = static_cast<uint8_t>(place++ % 251);
  cbp->write_header_and_reset();
  for (uint32_t i = 0; i < cbp->ext.size; ++i)
    cbp->ext.base[i] = static_cast<uint8_t>(place++ % 251);
  stream.append(reinterpret_cast<const char*>(cbp->data.base), cbp->data.size);
  if (cbp->ext.size)
    stream.append(reinterpret_cast<const char*>(cbp->ext.base), cbp->ext.size);
  return cbp;
}

/// Rows are named by their name in test output, not by their bytes.
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

class SendQueueTest : public ::testing::TestWithParam<Row> {};

TEST_P(SendQueueTest, GathersUnsentBytesAndReleasesWhatLeaves) {
  const Row& row = GetParam();

  MemoryAccount account(std::make_shared<MemoryPool>(MemoryLimits::of_this_host()), nullptr);
  std::string stream;
  std::vector<CommBufPtr> messages;
  std::vector<size_t> charges;
  std::vector<std::vector<int>> reported(row.messages.size());
  size_t left = row.messages.size();
  {
    SendQueue queue(account);
    for (const Message& message : row.messages) {
      messages.push_back(make_message(message, stream));
      CommBuf& cb = *messages.back();
      cb.on_unsent([&reported, i = charges.size()](int error) { reported[i].push_back(error); });
      size_t before = account.held();
      queue.push(messages.back());
      charges.push_back(account.held() - before);
      EXPECT_GE(charges.back(), cb.data.size + cb.ext.size);
    }

    size_t sent = 0;
    for (const Step& step : row.steps) {
      sent += step.written;
      SCOPED_TRACE("after " + std::to_string(sent) + " bytes");
      queue.advance(step.written);
      left = step.left;

      // Entries past `max` keep their mark: gather writes no further.
      std::vector<struct iovec> vec(row.max + 4, {nullptr, 12345});
      size_t bytes = 0;
      int count = queue.gather(vec.data(), row.max, bytes);
      ASSERT_LE(count, row.max);
      for (size_t i = row.max; i < vec.size(); ++i)
        EXPECT_EQ(12345u, vec[i].iov_len);
      std::vector<size_t> pieces;
      std::string gathered;
      for (int i = 0; i < count; ++i) {
        pieces.push_back(vec[i].iov_len);
        gathered.append(static_cast<const char*>(vec[i].iov_base), vec[i].iov_len);
      }
      EXPECT_EQ(step.pieces, pieces);
      EXPECT_EQ(gathered.size(), bytes);
      ASSERT_LE(sent + gathered.size(), stream.size());
      EXPECT_TRUE(stream.compare(sent, gathered.size(), gathered) == 0)
          << "the pieces are not the next unsent bytes";

      size_t gone = messages.size() - left;
      size_t held = 0;
      for (size_t i = gone; i < messages.size(); ++i)
        held += charges[i];
      EXPECT_EQ(left == 0, queue.empty());
      EXPECT_EQ(left, account.in_flight());
      EXPECT_EQ(held, account.held());
      for (size_t i = 0; i < messages.size(); ++i)
        EXPECT_EQ(i < gone, messages[i]->written()) << "message " << i;
    }
    if (row.drop_error) {
      queue.drop(row.drop_error);
      EXPECT_TRUE(queue.empty());
      EXPECT_EQ(0u, account.held());
    }
  }

  // What left whole is never reported; every other message is, once, with the error.
  int error = row.drop_error ? row.drop_error : Error::COMM_BROKEN_CONNECTION;
  for (size_t i = 0; i < messages.size(); ++i) {
    bool gone = i < messages.size() - left;
    EXPECT_EQ(gone, messages[i]->written()) << "message " << i;
    EXPECT_EQ(gone ? std::vector<int>{} : std::vector<int>{error}, reported[i]) << "message " << i;
  }
  EXPECT_EQ(0u, account.held());
  EXPECT_EQ(0u, account.in_flight());
}

INSTANTIATE_TEST_SUITE_P(Rows, SendQueueTest, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

} // namespace
