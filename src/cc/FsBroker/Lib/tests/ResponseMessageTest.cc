/*
 * Checks the buffers that create_response_message builds for the broker's answers. A shared helper
 * supplies the request, and each test builds answers to it and inspects the header fields, the
 * sizes and, for reads, who owns the file data that travels beside the payload in `ext`. The
 * payload starts at byte 38 of `data`, after the message header, and opens with a four-byte error
 * code.
 */
#include "FsBroker/Lib/Response/Callback/ResponseMessage.h"

#include "FsBroker/Lib/Response/Parameters/Append.h"
#include "FsBroker/Lib/Response/Parameters/Exists.h"
#include "FsBroker/Lib/Response/Parameters/Length.h"
#include "FsBroker/Lib/Response/Parameters/Open.h"
#include "FsBroker/Lib/Response/Parameters/Read.h"
#include "FsBroker/Lib/Response/Parameters/Readdir.h"
#include "FsBroker/Lib/Response/Parameters/Status.h"

#include "AsyncComm/CommHeader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

using namespace Cindral;
using namespace Cindral::FsBroker::Lib::Response;

namespace {

// The timeout and alignment are nonzero on purpose: answers must carry zero there, while flags,
// id, gid and command come back as set here, so a wrongly copied field shows.
EventPtr request() {
  auto event = std::make_shared<Event>(Event::MESSAGE, InetAddr());
  event->header.flags = CommHeader::FLAG_REQUEST | CommHeader::FLAG_URGENT;
  event->header.id = 77;
  event->header.gid = 5;
  event->header.command = 14;
  event->header.timeout_ms = 30000;
  event->header.alignment = 512;
  return event;
}

} // namespace

// Each total is 38 header bytes, 4 of error code and the encoded parameters, which start with 2
// envelope bytes: OPEN has a 4-byte descriptor, so 38 + 4 + 2 + 4 = 48, and EXISTS a single byte,
// so 45.
TEST(FsBrokerResponseMessage, SizesAndHeaderOfEveryAnswer) {
  Cindral::Status ok;
  const struct {
    const char* name;
    std::function<CommBufPtr(const EventPtr&)> build;
    uint32_t total;
  } answers[] = {
      {"OPEN/CREATE",
       [](const EventPtr& e) { return Callback::create_response_message(e, Parameters::Open(3)); },
       48},
      {"READ",
       [](const EventPtr& e) {
         return Callback::create_response_message(e, Parameters::Read(0, 0));
       },
       56},
      {"EXISTS",
       [](const EventPtr& e) {
         return Callback::create_response_message(e, Parameters::Exists(true));
       },
       45},
      {"LENGTH",
       [](const EventPtr& e) {
         return Callback::create_response_message(e, Parameters::Length(9));
       },
       52},
      {"APPEND",
       [](const EventPtr& e) {
         return Callback::create_response_message(e, Parameters::Append(1, 2));
       },
       56},
      {"READDIR",
       [](const EventPtr& e) {
         return Callback::create_response_message(e, Parameters::Readdir());
       },
       48},
      {"STATUS",
       [&ok](const EventPtr& e) {
         return Callback::create_response_message(e, Parameters::Status(ok));
       },
       52},
  };
  EventPtr event = request();
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.name);
    CommBufPtr cbuf = answer.build(event);
    // Both sizes agree just because no builder passes a separate data buffer; `total_len` would
    // count that too.
    EXPECT_EQ(cbuf->header.total_len, answer.total);
    EXPECT_EQ(cbuf->data.size, answer.total);
    // The payload was filled exactly, as sending requires.
    EXPECT_EQ(cbuf->data_ptr, cbuf->data.base + cbuf->data.size);
    EXPECT_EQ(cbuf->header.flags, CommHeader::FLAG_REQUEST | CommHeader::FLAG_URGENT);
    EXPECT_EQ(cbuf->header.id, 77u);
    EXPECT_EQ(cbuf->header.gid, 5u);
    EXPECT_EQ(cbuf->header.command, 14u);
    EXPECT_EQ(cbuf->header.timeout_ms, 0u);
    EXPECT_EQ(cbuf->header.alignment, 0u);
    EXPECT_EQ(memcmp(cbuf->data.base + 38, "\0\0\0\0", 4), 0) << "error code 0 first";
  }
}

TEST(FsBrokerResponseMessage, StatusPayloadNestsTheStatusEnvelope) {
  Cindral::Status ok;
  CommBufPtr cbuf = Callback::create_response_message(request(), Parameters::Status(ok));
  // After the error code, 1, 8 opens the outer envelope with 8 bytes to follow; 1, 6 opens the
  // nested one, whose 6 bytes are all zero for an OK status.
  const uint8_t expected[] = {0, 0, 0, 0, 1, 8, 1, 6, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(cbuf->data.size, 38 + sizeof(expected));
  EXPECT_EQ(memcmp(cbuf->data.base + 38, expected, sizeof(expected)), 0);
}

TEST(FsBrokerResponseMessage, ReadDataMovesIntoTheMessageUncopied) {
  void* bytes = nullptr;
  ASSERT_EQ(posix_memalign(&bytes, 512, 100), 0);
  memset(bytes, 'z', 100);
  StaticBuffer buffer(bytes, 100, true);
  buffer.alignment = 512;

  CommBufPtr cbuf =
      Callback::create_response_message(request(), Parameters::Read(4096, 100), &buffer);
  // 56 bytes of header and parameters plus the 100 data bytes, which stay out of `data`.
  EXPECT_EQ(cbuf->header.total_len, 156u);
  EXPECT_EQ(cbuf->data.size, 56u);
  EXPECT_EQ(cbuf->ext.base, bytes);
  EXPECT_EQ(cbuf->ext.size, 100u);
  EXPECT_TRUE(cbuf->ext.own);
  EXPECT_EQ(cbuf->ext.alignment, 512u);
  // The source buffer must give up its pointer and ownership, or both it and the message would
  // free the same bytes.
  EXPECT_EQ(buffer.base, nullptr);
  EXPECT_FALSE(buffer.own);
  // The message releases the aligned bytes with free(); the sanitizers check the pairing.
}

TEST(FsBrokerResponseMessage, BorrowedReadDataStaysTheCallers) {
  // Static storage must not be freed, so the message may only point at it, and `own` has to stay
  // false.
  static uint8_t bytes[10] = {1, 2, 3};
  StaticBuffer buffer(bytes, sizeof(bytes), false);
  CommBufPtr cbuf = Callback::create_response_message(request(), Parameters::Read(0, 10), &buffer);
  EXPECT_EQ(cbuf->ext.base, bytes);
  EXPECT_FALSE(cbuf->ext.own);
  EXPECT_EQ(cbuf->header.total_len, 66u);
}
