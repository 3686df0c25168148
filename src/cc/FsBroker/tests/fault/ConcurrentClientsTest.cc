// Many clients at once, each with a mix of requests on a file of its own: every answer must be
// right and every appended byte must read back unchanged.

#include "FaultFixture.h"

#include "Common/Checksum.h"
#include "Common/Error.h"

#include <atomic>
#include <latch>
#include <random>
#include <sstream>

namespace Cindral::FsBroker::Test {
namespace {

using ConcurrentClientsTest = FaultFixture;

constexpr int CLIENTS = 256;
constexpr int ROUNDS = 12;

/// One client's work; returns an empty string, or what went wrong.
std::string mixed_client(uint16_t port, int index, std::latch& go) {
  std::ostringstream failure;
  try {
    BrokerClient client;
    client.connect(port);
    // Each client connects before it waits here, so the requests of all of them start together.
    go.arrive_and_wait();
    // Seeding with the index gives a client the same lengths and offsets on every run.
    std::mt19937 random(index);
    std::string name = "/mixed/c" + std::to_string(index);
    int32_t writer;
    if (int32_t e = client.create(name, true, &writer))
      return "create answered " + std::to_string(e);

    uint64_t written = 0;
    int32_t reader = -1;
    for (int round = 0; round < ROUNDS; ++round) {
      // Rounds 3, 7 and 11 append up to 70000 bytes, the others up to 5000. The length is at least
      // 1, so `written` is never zero when it serves as a divisor below.
      uint32_t len = 1 + random() % (round % 4 == 3 ? 70000 : 5000);
      std::vector<uint8_t> data = pattern(index, written, len);
      uint64_t offset;
      if (int32_t e = client.append(writer, data.data(), len, round % 5 == 0, &offset))
        return "append answered " + std::to_string(e);
      // Only this client appends to the file, so each append must land at the sum of the earlier
      // lengths.
      if (offset != written)
        return "append at " + std::to_string(offset) + ", expected " + std::to_string(written);
      written += len;

      // The reader is opened once, after the first append, and must see the later appends through
      // the same descriptor.
      if (reader < 0 && client.open(name, &reader) != 0)
        return "open failed";
      uint64_t from = random() % written;
      uint32_t amount = 1 + random() % 9000;
      std::vector<uint8_t> back;
      if (int32_t e = client.pread(reader, from, amount, back))
        return "pread answered " + std::to_string(e);
      // A read past the end comes back short: with 5000 bytes written, 900 asked for at 4500 must
      // give 500.
      size_t expected_len = std::min<uint64_t>(amount, written - from);
      if (back != pattern(index, from, expected_len))
        return "pread at " + std::to_string(from) + " gave other bytes";

      uint64_t length;
      if (client.length(name, &length) != 0 || length != written)
        return "length wrong after round " + std::to_string(round);
      bool present = false;
      if (client.exists(name, &present) != 0 || !present)
        return "own file does not exist";
      // `present` is still true from the check above, so the answer itself has to clear it.
      if (client.exists(name + ".missing", &present) != 0 || present)
        return "a missing file exists";
      if (round % 4 == 0 && client.status() != 0)
        return "status failed";
    }

    // Read the whole file sequentially and compare its checksum with that of what was sent.
    if (client.close_file(reader) != 0 || client.open(name, &reader) != 0)
      return "reopen failed";
    std::vector<uint8_t> whole, piece;
    uint64_t offset;
    do {
      if (int32_t e = client.read(reader, 65536, piece, &offset))
        return "read answered " + std::to_string(e);
      // Checked before the piece is added, while the size of `whole` is still the position where
      // the piece must begin. An empty piece marks the end of the file.
      if (offset != whole.size())
        return "read at a wrong offset";
      whole.insert(whole.end(), piece.begin(), piece.end());
    } while (!piece.empty());
    std::vector<uint8_t> expected = pattern(index, 0, written);
    if (fletcher32(whole.data(), whole.size()) != fletcher32(expected.data(), expected.size()) ||
        whole != expected)
      return "file content differs";
    if (client.close_file(writer) != 0 || client.close_file(reader) != 0)
      return "close failed";
    // The reader was closed just above; closing it again must also answer 0.
    if (int32_t e = client.close_file(reader); e != 0)
      return "second close answered " + std::to_string(e);
  } catch (const std::exception& e) {
    // An exception that left the thread's function would end the whole test program, so it becomes
    // a failure text.
    failure << "client " << index << ": " << e.what();
    return failure.str();
  }
  return std::string();
}

TEST_F(ConcurrentClientsTest, ManyClientsWithMixedRequestsGetCorrectAnswers) {
  {
    BrokerClient setup;
    setup.connect(broker->port());
    ASSERT_EQ(setup.mkdirs("/mixed"), 0);
  }
  std::latch go(CLIENTS);
  // Sized before the threads start: each writes only its own element, so no lock is needed, and
  // the texts are read after the joins.
  std::vector<std::string> failures(CLIENTS);
  std::vector<std::thread> threads;
  for (int i = 0; i < CLIENTS; ++i)
    threads.emplace_back([&, i] { failures[i] = mixed_client(broker->port(), i, go); });
  for (auto& t : threads)
    t.join();
  for (int i = 0; i < CLIENTS; ++i)
    EXPECT_EQ(failures[i], "") << "client " << i;
  EXPECT_TRUE(broker->running());
  // Polled, since the broker may let go of files a little after the last client has finished.
  EXPECT_TRUE(eventually([&] { return broker->open_files_below_root().empty(); }));
}

} // namespace
} // namespace Cindral::FsBroker::Test
