/*
 * Checks how Event and CommAddress print themselves, what a fresh Event holds and what an Event
 * owns. The objects are built by hand, with no socket or reactor running, and are compared field
 * by field or as text. The ownership tests rely on each Event being destroyed at the end of its
 * scope, when its payload and any copied proxy name have to be released.
 */
#include "AsyncComm/Event.h"
#include "AsyncComm/CommAddress.h"
#include "Common/Error.h"

#include <gtest/gtest.h>

#include <string>

using namespace Cindral;

namespace {

const InetAddr kPeer(0x0A000001, 4000); // 10.0.0.1:4000

} // namespace

TEST(EventTest, ToStrTable) {
  Event message(Event::MESSAGE, kPeer);
  message.header.total_len = 42;
  message.header.flags = CommHeader::FLAG_REQUEST;
  // The text shows these as signed 32-bit numbers: 0x867D659B is 2256364955, and minus 4294967296
  // that gives -2038602341; the id 0x80000000 likewise becomes -2147483648.
  message.header.header_checksum = 0x867D659B;
  message.header.id = 0x80000000;
  message.header.gid = 7;
  message.header.timeout_ms = 30000;
  // Wider than 32 bits; the text shows only the low half, so 0x100000005 is printed as 5.
  message.header.command = 0x100000005ULL;

  struct Case {
    Event::Type type;
    int error;
    // Null for the cases that type, peer and error describe fully; a message needs its header
    // filled in, so it is passed ready-made.
    const Event* event;
    std::string expected;
  } cases[] = {
      {Event::CONNECTION_ESTABLISHED, 0, nullptr,
       "Event: type=CONNECTION_ESTABLISHED from=10.0.0.1:4000"},
      {Event::DISCONNECT, 0, nullptr, "Event: type=DISCONNECT from=10.0.0.1:4000"},
      {Event::DISCONNECT, Error::COMM_BROKEN_CONNECTION, nullptr,
       "Event: type=DISCONNECT \"COMM broken connection\" from=10.0.0.1:4000"},
      {Event::ERROR, Error::REQUEST_TIMEOUT, nullptr,
       "Event: type=ERROR \"CINDRAL request timeout\" from=10.0.0.1:4000"},
      {Event::TIMER, 0, nullptr, "Event: type=TIMER"},
      {Event::MESSAGE, 0, &message,
       "Event: type=MESSAGE version=1 total_len=42 header_len=38 header_checksum=-2038602341"
       " flags=1 id=-2147483648 gid=7 timeout_ms=30000 payload_checksum=0 command=5"
       " from=10.0.0.1:4000"},
  };
  for (const auto& c : cases) {
    if (c.event) {
      EXPECT_EQ(c.expected, c.event->to_str());
    } else {
      Event event(c.type, kPeer, c.error);
      EXPECT_EQ(c.expected, event.to_str());
    }
  }
}

TEST(EventTest, NewEventDefaults) {
  Event event(Event::ERROR, kPeer, Error::REQUEST_TIMEOUT);
  EXPECT_EQ(Event::ERROR, event.type);
  EXPECT_EQ(Error::REQUEST_TIMEOUT, event.error);
  EXPECT_EQ(nullptr, event.proxy);
  EXPECT_EQ(0u, event.local_addr.sin_addr.s_addr);
  EXPECT_EQ(1, event.header.version);
  EXPECT_EQ(38, event.header.header_len);
  EXPECT_EQ(nullptr, event.payload);
  EXPECT_EQ(0u, event.payload_len);
  EXPECT_EQ(0u, event.group_id);
  EXPECT_EQ(0, event.arrival_time);
}

TEST(EventTest, ProxyNameCopies) {
  // 31 characters and the terminator take 32 bytes, the most that is kept inside the Event itself;
  // 32 characters must be stored outside it. The empty name is stored as null.
  for (size_t len : {0, 1, 31, 32, 200}) {
    std::string name(len, 'p');
    Event event(Event::MESSAGE, kPeer);
    event.set_proxy(name.c_str());
    if (len == 0) {
      EXPECT_EQ(nullptr, event.proxy);
      continue;
    }
    ASSERT_NE(nullptr, event.proxy);
    EXPECT_NE(name.c_str(), event.proxy);
    EXPECT_EQ(name, event.proxy);
    bool inline_copy = event.proxy >= reinterpret_cast<const char*>(&event) &&
                       event.proxy < reinterpret_cast<const char*>(&event + 1);
    EXPECT_EQ(len <= 31, inline_copy) << len;
  }

  Event event(Event::MESSAGE, kPeer);
  // The temporary string is gone after this statement, so the Event must hold its own copy, and
  // the next call has to replace that long copy with a short inline one.
  event.set_proxy(std::string(40, 'a').c_str());
  event.set_proxy("short");
  EXPECT_STREQ("short", event.proxy);
  event.set_proxy(nullptr);
  EXPECT_EQ(nullptr, event.proxy);
}

TEST(EventTest, PayloadReleasedByItsAllocator) {
  // Run under the sanitizers: a mismatched release is reported.
  Event plain(Event::MESSAGE, kPeer);
  plain.payload = new uint8_t[16];
  plain.payload_len = 16;

  Event aligned(Event::MESSAGE, kPeer);
  void* ptr = nullptr;
  ASSERT_EQ(0, posix_memalign(&ptr, 512, 1024));
  aligned.payload = static_cast<uint8_t*>(ptr);
  aligned.payload_len = 1024;
  // Selects the kind of release: memory from posix_memalign goes back through free(), while the
  // new[] buffer above needs delete[].
  aligned.payload_aligned = true;
}

TEST(CommAddressTest, Forms) {
  CommAddress unset;
  EXPECT_FALSE(unset.is_set());
  EXPECT_EQ("[NULL]", unset.to_str());

  CommAddress inet(kPeer);
  EXPECT_TRUE(inet.is_set());
  EXPECT_TRUE(inet.is_inet());
  EXPECT_FALSE(inet.is_proxy());
  EXPECT_EQ("10.0.0.1:4000", inet.to_str());

  CommAddress proxy;
  proxy.set_proxy("rs17");
  EXPECT_TRUE(proxy.is_set());
  EXPECT_TRUE(proxy.is_proxy());
  EXPECT_FALSE(proxy.is_inet());
  EXPECT_EQ("rs17", proxy.to_str());

  proxy.clear();
  EXPECT_FALSE(proxy.is_set());
  EXPECT_EQ("[NULL]", proxy.to_str());
}
