// Appends that race for one file: pipelined on one descriptor without a request group, through
// several descriptors of the file at once, and through descriptors made before and after the file
// or its directory was renamed. Every acknowledged offset must name exactly the bytes of its own
// append.

#include "FaultFixture.h"

#include "FsBroker/Lib/Protocol.h"
#include "FsBroker/Lib/Request/Parameters/Append.h"
#include "FsBroker/Lib/Request/Parameters/Rename.h"

#include <algorithm>
#include <latch>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace Cindral::FsBroker::Test {
namespace {

/// One acknowledged append: which writer and which of its appends, and where it landed.
struct Acknowledged {
  uint32_t writer;
  uint32_t sequence;
  uint64_t offset;
  uint32_t length;
};

uint32_t append_length(uint32_t writer, uint32_t sequence) {
  return 1 + (writer * 104729u + sequence * 7919u) % 3000u;
}

std::vector<uint8_t> append_data(uint32_t writer, uint32_t sequence) {
  return pattern(writer * 100000ull + sequence, 0, append_length(writer, sequence));
}

/// Sends `count` appends to `fd`, keeping `window` of them in flight, all in request group 0,
/// and adds an entry to `acks` for each answer. Returns what went wrong, or an empty string.
std::string append_pipelined(BrokerClient& client, int32_t fd, uint32_t writer, uint32_t count,
                             size_t window, std::vector<Acknowledged>& acks) {
  std::map<uint32_t, uint32_t> pending; // request id -> sequence
  uint32_t next = 0;
  while (next < count || !pending.empty()) {
    while (next < count && pending.size() < window) {
      std::vector<uint8_t> data = append_data(writer, next);
      Lib::Request::Parameters::Append record(fd, static_cast<uint32_t>(data.size()), false);
      pending[client.send_request(Lib::Protocol::COMMAND_APPEND, &record, data.data(),
                                  data.size())] = next++;
    }
    BrokerResponse response;
    if (!client.receive(response))
      return "no answer";
    auto it = pending.find(response.header.id);
    if (it == pending.end())
      return "an answer to no request";
    if (response.error() != 0)
      return "append answered " + response.describe();
    auto result = response.appended();
    acks.push_back({writer, it->second, result.get_offset(), result.get_amount()});
    pending.erase(it);
  }
  return "";
}

class AppendOffsetTest : public FaultFixture {
protected:
  /// Checks every acknowledgement against the file's bytes: each offset must hold exactly its
  /// own append's data, and the appends must fill the file without overlapping.
  void expect_offsets_exact(const std::string& name, std::vector<Acknowledged> acks) {
    std::vector<uint8_t> content = file_bytes(name);
    size_t wrong = 0;
    size_t duplicate = 0;
    uint64_t total = 0;
    std::set<uint64_t> offsets;
    for (const Acknowledged& a : acks) {
      std::vector<uint8_t> expected = append_data(a.writer, a.sequence);
      if (a.length != expected.size() || a.offset + a.length > content.size() ||
          !std::equal(expected.begin(), expected.end(), content.begin() + a.offset))
        ++wrong;
      if (!offsets.insert(a.offset).second)
        ++duplicate;
      total += a.length;
    }
    EXPECT_EQ(wrong, 0u) << "of " << acks.size() << " acknowledged offsets";
    EXPECT_EQ(duplicate, 0u) << "of " << acks.size() << " acknowledged offsets";
    EXPECT_EQ(total, content.size());
  }

  /// Has every writer (a connection and a descriptor) append `appends` times at once, `window`
  /// appends in flight, then close its descriptor; returns every acknowledgement.
  std::vector<Acknowledged>
  append_at_once(const std::vector<std::pair<BrokerClient*, int32_t>>& writers, uint32_t appends,
                 size_t window) {
    std::vector<std::vector<Acknowledged>> acks(writers.size());
    std::vector<std::string> failures(writers.size());
    std::latch go(static_cast<std::ptrdiff_t>(writers.size()));
    std::vector<std::thread> threads;
    for (uint32_t w = 0; w < writers.size(); ++w)
      threads.emplace_back([&, w] {
        auto [client, fd] = writers[w];
        go.arrive_and_wait();
        try {
          failures[w] = append_pipelined(*client, fd, w, appends, window, acks[w]);
          if (failures[w].empty() && client->close_file(fd) != 0)
            failures[w] = "close failed";
        } catch (const std::exception& e) {
          failures[w] = e.what();
        }
      });
    for (auto& t : threads)
      t.join();
    std::vector<Acknowledged> all;
    for (uint32_t w = 0; w < writers.size(); ++w) {
      EXPECT_EQ(failures[w], "") << "writer " << w;
      all.insert(all.end(), acks[w].begin(), acks[w].end());
    }
    EXPECT_EQ(all.size(), writers.size() * appends);
    return all;
  }
};

TEST_F(AppendOffsetTest, PipelinedAppendsOnOneDescriptorAnswerWhereTheyLanded) {
  BrokerClient client;
  client.connect(broker->port());
  int32_t fd;
  ASSERT_EQ(client.create("/pipelined", true, &fd), 0);
  std::vector<Acknowledged> acks;
  ASSERT_EQ(append_pipelined(client, fd, 0, 1200, 32, acks), "");
  ASSERT_EQ(client.close_file(fd), 0);
  expect_offsets_exact("pipelined", acks);
}

TEST_F(AppendOffsetTest, AppendsThroughSeveralDescriptorsOfOneFileAnswerWhereTheyLanded) {
  // Without the overwrite flag every writer appends to the one file, whichever way it spells its
  // name.
  const char* spellings[] = {"/shared", "shared", "//shared/", "/x/../shared"};
  constexpr size_t WRITERS = std::size(spellings);
  BrokerClient clients[WRITERS];
  std::vector<std::pair<BrokerClient*, int32_t>> writers;
  for (size_t w = 0; w < WRITERS; ++w) {
    clients[w].connect(broker->port());
    int32_t fd;
    ASSERT_EQ(clients[w].create(spellings[w], false, &fd), 0) << spellings[w];
    writers.emplace_back(&clients[w], fd);
  }
  expect_offsets_exact("shared", append_at_once(writers, 300, 4));
}

TEST_F(AppendOffsetTest, AppendsThroughDescriptorsMadeBeforeAndAfterARenameAnswerWhereTheyLanded) {
  // One writer creates the file and keeps its descriptor across the rename; the other creates
  // the file's new name after it, without overwriting, and so appends to the same file.
  struct Case {
    const char* moved;
    const char* directory; // made first when not empty
    const char* created;
    const char* from;
    const char* to;
    const char* renamed;
    const char* file; // the file under the root
  };
  const Case cases[] = {
      {"the file", "", "/a", "/a", "/b", "/b", "b"},
      // Each name spelt another way.
      {"its directory", "/d", "/d/f", "d/", "//e", "/e/./f", "e/f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("renaming ") + c.moved);
    BrokerClient before, after;
    before.connect(broker->port());
    after.connect(broker->port());
    int32_t before_fd, after_fd;
    if (*c.directory != '\0') {
      ASSERT_EQ(before.mkdirs(c.directory), 0);
    }
    ASSERT_EQ(before.create(c.created, false, &before_fd), 0);
    BrokerResponse renamed =
        before.call(Lib::Protocol::COMMAND_RENAME, Lib::Request::Parameters::Rename(c.from, c.to));
    ASSERT_EQ(renamed.error(), 0) << renamed.describe();
    ASSERT_EQ(after.create(c.renamed, false, &after_fd), 0);
    expect_offsets_exact(c.file,
                         append_at_once({{&before, before_fd}, {&after, after_fd}}, 1000, 8));
  }
}

} // namespace
} // namespace Cindral::FsBroker::Test
