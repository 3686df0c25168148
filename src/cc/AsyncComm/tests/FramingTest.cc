/*
 * Sends framed messages over real connections and checks that the receiving side cuts the bytes
 * back into the same messages. The fixture builds one stream of five messages; its tests write
 * that stream whole, byte by byte or split at chosen offsets, then compare the recorded events
 * with the expected list. Other tests send broken headers, which must cost only the connection
 * that carried them, or mix large payloads with small ones. Events are recorded on reactor
 * threads, so a test waits for them before it looks at their contents.
 */
#include "CommTestSupport.h"

#include "AsyncComm/IOHandlerData.h"
#include "Common/Error.h"
#include "Common/StaticBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Cindral;
using namespace Cindral::Test;

namespace {

/// One message on the wire: a header whose length byte may exceed 38 (the extra
/// bytes follow the fixed header), then the payload.
std::vector<uint8_t> wire_message(uint8_t header_len, uint16_t alignment, uint32_t gid,
                                  const std::string& payload) {
  CommHeader header(5);
  header.flags = CommHeader::FLAG_REQUEST;
  header.gid = gid;
  header.header_len = header_len;
  header.alignment = alignment;
  header.total_len = header_len + static_cast<uint32_t>(payload.size());
  // encode() writes the 38 fixed bytes and leaves the rest as 0xEE, so filler that slipped into a
  // payload would show. With header_len 39 and an 18-byte payload, byte 38 is filler and total_len
  // is 57. header_len must be at least 38, or encode() would write past the buffer.
  std::vector<uint8_t> bytes(header_len, 0xEE);
  uint8_t* p = bytes.data();
  header.encode(&p);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

struct Expected {
  uint32_t gid;
  std::string payload;
  uint16_t alignment;
};

class FramingTest : public PollModeTest {
protected:
  void SetUp() override {
    PollModeTest::SetUp();
    server = std::make_shared<Recorder>();
    addr = listen_loopback(server);

    expected = {{1, "abc", 0},
                {2, "", 0},
                {3, "header of 39 bytes", 0},
                {4, std::string(300, 'x'), 0},
                {5, std::string(1000, 'z'), 512}};
    // One header length for each expected message, in the same order; 64 is the longest accepted,
    // as 65 is refused below.
    const uint8_t header_lens[] = {38, 38, 39, 64, 38};
    for (size_t i = 0; i < expected.size(); ++i) {
      auto bytes =
          wire_message(header_lens[i], expected[i].alignment, expected[i].gid, expected[i].payload);
      // Taken before the bytes are added, so it is where the message starts: 0, 41, 79, 136 and
      // 500 in a stream of 1538 bytes.
      offsets.push_back(stream.size());
      stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
  }

  // Looks at the current server member, so a test that swaps the Recorder must do so before this
  // call. wait_for() is content with more events than asked for; the size check after it catches
  // extras. A failed ASSERT leaves only this method, not the calling test.
  void check_delivery() {
    ASSERT_TRUE(server->wait_for(expected.size()));
    auto events = server->events();
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(events[i]->type, Event::MESSAGE);
      EXPECT_EQ(events[i]->header.gid, expected[i].gid);
      EXPECT_EQ(
          std::string(reinterpret_cast<const char*>(events[i]->payload), events[i]->payload_len),
          expected[i].payload);
      EXPECT_EQ(events[i]->payload_aligned, expected[i].alignment != 0);
      if (expected[i].alignment) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(events[i]->payload) % expected[i].alignment, 0u);
      }
    }
  }

  RecorderPtr server;
  InetAddr addr;
  std::vector<Expected> expected;
  std::vector<uint8_t> stream;
  std::vector<size_t> offsets;
};

TEST_P(FramingTest, WholeStreamInOneWrite) {
  int sd = raw_connect(addr);
  ASSERT_GE(sd, 0);
  ASSERT_TRUE(write_all(sd, stream.data(), stream.size()));
  check_delivery();
  close(sd);
}

TEST_P(FramingTest, OneByteAtATime) {
  int sd = raw_connect(addr);
  ASSERT_GE(sd, 0);
  for (uint8_t byte : stream)
    ASSERT_TRUE(write_all(sd, &byte, 1));
  check_delivery();
  close(sd);
}

TEST_P(FramingTest, SplitAtEveryHeaderOffset) {
  // Each connection splits every message at one offset into its header,
  // waiting until the server has read the first piece.
  for (size_t split = 1; split < 64; ++split) {
    SCOPED_TRACE(split);
    // A new Recorder and listener for each offset, since check_delivery() expects exactly the
    // events of one stream.
    server = std::make_shared<Recorder>();
    InetAddr split_addr = listen_loopback(server);
    int sd = raw_connect(split_addr);
    ASSERT_GE(sd, 0);
    for (size_t i = 0; i < offsets.size(); ++i) {
      size_t begin = offsets[i];
      size_t end = i + 1 < offsets.size() ? offsets[i + 1] : stream.size();
      // The cut stops at the message end: with split 50 the 41-byte first message goes out whole
      // and the second write has length 0, which write_all() accepts. Splits up to 63 reach each
      // position inside the longest header, 64 bytes.
      size_t cut = std::min(begin + split, end);
      ASSERT_TRUE(write_all(sd, stream.data() + begin, cut - begin));
      ASSERT_TRUE(write_all(sd, stream.data() + cut, end - cut));
    }
    check_delivery();
    close(sd);
    comm->close_socket(CommAddress(split_addr));
  }
}

TEST_P(FramingTest, MalformedHeadersCloseOnlyTheirConnection) {
  auto healthy = std::make_shared<Recorder>();
  auto echo = std::make_shared<EchoHandler>();
  InetAddr echo_addr = listen_loopback(echo);
  ASSERT_TRUE(connect_loopback(echo_addr, healthy));

  CommHeader good(1);
  good.flags = CommHeader::FLAG_REQUEST;
  auto valid = encode_message(good, "payload");

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  {
    auto bytes = valid;
    bytes[12] ^= 0x40; // a field byte: the checksum no longer matches
    cases.push_back({"bad checksum", bytes});
  }
  {
    auto bytes = valid;
    bytes[6] ^= 0x01; // the checksum itself
    cases.push_back({"corrupt checksum", bytes});
  }
  // The checksum is written by encode() after the odd values are set, so these cases test the
  // field values themselves. The buffer is 255 bytes, the most a one-byte header length can
  // announce.
  auto crafted = [&](uint8_t header_len, uint32_t total_len, uint16_t alignment) {
    CommHeader header(1);
    header.flags = CommHeader::FLAG_REQUEST;
    header.header_len = header_len;
    header.total_len = total_len;
    header.alignment = alignment;
    std::vector<uint8_t> bytes(255, 0);
    uint8_t* p = bytes.data();
    header.encode(&p);
    return bytes;
  };
  cases.push_back({"header_len 37", crafted(37, 100, 0)});
  cases.push_back({"header_len 0", crafted(0, 100, 0)});
  cases.push_back({"header_len 65", crafted(65, 100, 0)});
  cases.push_back({"header_len 255", crafted(255, 300, 0)});
  cases.push_back({"total_len below header_len", crafted(38, 10, 0)});
  cases.push_back({"total_len 4 GiB", crafted(38, 0xFFFFFFFF, 0)});
  // 3, 24 and 65535 are not powers of two; 4 and 32768 are, and must be refused all the same,
  // whereas 512 and 4096 are accepted in other tests here.
  cases.push_back({"alignment 3", crafted(38, 100, 3)});
  cases.push_back({"alignment 4", crafted(38, 100, 4)});
  cases.push_back({"alignment 24", crafted(38, 100, 24)});
  cases.push_back({"alignment 65535", crafted(38, 100, 65535)});
  cases.push_back({"alignment 32768", crafted(38, 100, 32768)});

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bad_server = std::make_shared<Recorder>();
    InetAddr bad_addr = listen_loopback(bad_server);
    int sd = raw_connect(bad_addr);
    ASSERT_GE(sd, 0);
    ASSERT_TRUE(write_all(sd, c.bytes.data(), c.bytes.size()));
    EventPtr disconnect = bad_server->wait_for_type(Event::DISCONNECT);
    ASSERT_TRUE(disconnect);
    EXPECT_EQ(bad_server->count(), 1u); // no message was delivered
    // The peer sees its connection closed.
    char buf[16];
    // 0 is an orderly close and -1 a reset, which the kernel may send when unread bytes are left;
    // either shows that the connection is gone.
    EXPECT_LE(read(sd, buf, sizeof(buf)), 0);
    close(sd);
  }

  // The process and the other connections go on.
  auto responses = std::make_shared<Recorder>();
  CommBufPtr cbuf(new CommBuf(CommHeader(9), 0));
  // Goes to the server that was connected before the broken headers were sent, so an answer shows
  // that it still works. An ERROR event such as a timeout would also satisfy wait_for(1), hence
  // the type check that follows.
  ASSERT_EQ(comm->send_request(CommAddress(echo_addr), 5000, cbuf, responses.get()), Error::OK);
  ASSERT_TRUE(responses->wait_for(1));
  EXPECT_EQ(responses->events()[0]->type, Event::MESSAGE);
}

TEST_P(FramingTest, LargeMessagesToASlowReaderArriveWholeAndInOrder) {
  constexpr uint32_t big = 64u << 20;
  // The recorder keeps every request it gets, and so its connection holds them all.
  set_limits(256u << 20, 64u << 10, 512u << 20);
  // The server's reactor blocks on the first message so that the sender's
  // queue backs up and the big buffer leaves in many partial writes.
  // The handler outlives this body (it hears the DISCONNECT at teardown), so
  // its state is owned by the callback, not borrowed from this frame.
  auto first = std::make_shared<std::atomic<bool>>(true);
  auto slow = std::make_shared<Recorder>();
  slow->on_event = [first](EventPtr&) {
    // exchange() gives true just once, so only the first event sleeps; the sleep runs on the
    // reactor's thread and under the recorder's lock.
    if (first->exchange(false))
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
  };
  InetAddr slow_addr = listen_loopback(slow);
  auto client = std::make_shared<Recorder>();
  ASSERT_TRUE(connect_loopback(slow_addr, client));

  constexpr int senders = 4, per_sender = 20;
  std::vector<std::thread> threads;
  for (int s = 0; s < senders; ++s)
    threads.emplace_back([&, s] {
      for (int i = 0; i < per_sender; ++i) {
        // The command names the sender and gid is its running number, which lets the receiving
        // side check the order of each sender separately.
        CommHeader header(s);
        header.gid = i;
        CommBufPtr cbuf;
        if (s == 0 && i == 1) {
          uint8_t* bytes = new uint8_t[big];
          for (uint32_t k = 0; k < big; ++k)
            bytes[k] = static_cast<uint8_t>(k * 7 + 3);
          StaticBuffer ext(bytes, big, true);
          cbuf = new CommBuf(header, 0, ext);
        } else {
          cbuf = new CommBuf(header, 8);
          memset(cbuf->data_ptr, s, 8);
          cbuf->data_ptr += 8;
        }
        ASSERT_EQ(comm->send_request(CommAddress(slow_addr), 0, cbuf, nullptr), Error::OK);
      }
    });
  for (auto& t : threads)
    t.join();

  ASSERT_TRUE(slow->wait_for(senders * per_sender, 60000));
  // next[s] is the gid due from sender s. Messages of different senders may mix freely, as long as
  // each sender's own numbers run from 0 to 19.
  std::vector<int> next(senders, 0);
  for (auto& e : slow->events()) {
    int s = static_cast<int>(e->header.command);
    ASSERT_LT(s, senders);
    EXPECT_EQ(e->header.gid, static_cast<uint32_t>(next[s]));
    if (s == 0 && e->header.gid == 1) {
      ASSERT_EQ(e->payload_len, big);
      bool intact = true;
      for (uint32_t k = 0; k < big && intact; ++k)
        intact = e->payload[k] == static_cast<uint8_t>(k * 7 + 3);
      EXPECT_TRUE(intact);
    } else {
      EXPECT_EQ(e->payload_len, 8u);
    }
    next[s]++;
  }
}

TEST_P(FramingTest, LargeAndSmallMessagesInterleaveInAnyChunking) {
  // Large payloads are read straight into buffers that grow as bytes come; small messages are
  // cut out of the read buffer. Every switch between the two, in every kind of chunking, must
  // keep each payload's bytes and the order.
  auto pattern = [](size_t len, int seed) {
    // The values repeat every 251 bytes, which does not divide 64 KiB, so a block that lands 64
    // KiB off shows up; the seed tells the two 70 KiB payloads apart. With seed 1, byte 10 is (310
    // + 1) % 251 = 60.
    std::string bytes(len, '\0');
    for (size_t k = 0; k < len; ++k)
      bytes[k] = static_cast<char>((k * 31 + seed) % 251);
    return bytes;
  };
  struct Message {
    uint8_t header_len;
    uint16_t alignment;
    std::string payload;
  };
  std::vector<Message> messages = {
      {38, 0, "small first"},
      {38, 0, pattern(100 << 10, 1)},  // large: read straight into its buffer
      {38, 0, "small after large"},    // its header read alone
      {64, 0, pattern(20 << 10, 2)},   // a long header, then a large payload
      {38, 0, ""},                     // empty after large
      {38, 4096, pattern(5 << 20, 3)}, // grows past its first buffer, aligned
      {39, 0, "after the big one"},
      {38, 0, pattern(70 << 10, 4)},
      {38, 0, pattern(70 << 10, 5)},
  };
  std::vector<uint8_t> wire;
  for (size_t i = 0; i < messages.size(); ++i) {
    auto bytes = wire_message(messages[i].header_len, messages[i].alignment,
                              static_cast<uint32_t>(i), messages[i].payload);
    wire.insert(wire.end(), bytes.begin(), bytes.end());
  }

  // Each list is repeated until the wire is used up: {1, 7, 38, 1000} writes 1, 7, 38, 1000, then
  // 1 and 7 again and so on, with the last piece cut to what is left.
  const std::vector<size_t> chunkings[] = {{wire.size()}, {1, 7, 38, 1000}, {65536, 3, 70000}};
  for (const auto& chunks : chunkings) {
    SCOPED_TRACE(chunks.front());
    auto receiver = std::make_shared<Recorder>();
    InetAddr receiver_addr = listen_loopback(receiver);
    int sd = raw_connect(receiver_addr);
    ASSERT_GE(sd, 0);
    size_t at = 0;
    for (size_t c = 0; at < wire.size(); ++c) {
      size_t len = std::min(chunks[c % chunks.size()], wire.size() - at);
      ASSERT_TRUE(write_all(sd, wire.data() + at, len));
      at += len;
    }
    ASSERT_TRUE(receiver->wait_for(messages.size(), 60000));
    auto events = receiver->events();
    for (size_t i = 0; i < messages.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(events[i]->header.gid, i);
      // Compared inside EXPECT_TRUE, since a failing EXPECT_EQ would print both payloads, the
      // largest of them 5 MiB.
      EXPECT_TRUE(std::string(reinterpret_cast<const char*>(events[i]->payload),
                              events[i]->payload_len) == messages[i].payload);
      if (messages[i].alignment) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(events[i]->payload) % messages[i].alignment, 0u);
      }
    }
    close(sd);
    comm->close_socket(CommAddress(receiver_addr));
  }
}

// TEST_P alone runs nothing; this line creates the runs, one for each poll mode.
CINDRAL_ALL_POLL_MODES(FramingTest);

} // namespace
