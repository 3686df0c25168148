/*
 * Checks which handler object the factory builds for a command code, and that it throws for codes
 * without one. The request helper makes an event with the command and flags filled in, and the
 * tests pass it to Factory::create with null pointers for the other two arguments. That is enough
 * because the handlers are constructed, asked for their type or urgency and deleted, but not run.
 */
#include "FsBroker/Lib/Request/Handler/Factory.h"

#include "FsBroker/Lib/Request/Handler/Append.h"
#include "FsBroker/Lib/Request/Handler/Close.h"
#include "FsBroker/Lib/Request/Handler/Create.h"
#include "FsBroker/Lib/Request/Handler/Debug.h"
#include "FsBroker/Lib/Request/Handler/Exists.h"
#include "FsBroker/Lib/Request/Handler/Flush.h"
#include "FsBroker/Lib/Request/Handler/Length.h"
#include "FsBroker/Lib/Request/Handler/Mkdirs.h"
#include "FsBroker/Lib/Request/Handler/Open.h"
#include "FsBroker/Lib/Request/Handler/Pread.h"
#include "FsBroker/Lib/Request/Handler/Read.h"
#include "FsBroker/Lib/Request/Handler/Readdir.h"
#include "FsBroker/Lib/Request/Handler/Remove.h"
#include "FsBroker/Lib/Request/Handler/Rename.h"
#include "FsBroker/Lib/Request/Handler/Rmdir.h"
#include "FsBroker/Lib/Request/Handler/Seek.h"
#include "FsBroker/Lib/Request/Handler/Status.h"

#include "AsyncComm/CommHeader.h"
#include "Common/Error.h"
#include "Common/Exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Cindral;
namespace Handler = Cindral::FsBroker::Lib::Request::Handler;

namespace {

EventPtr request(uint64_t command, uint16_t flags = CommHeader::FLAG_REQUEST) {
  auto event = std::make_shared<Event>(Event::MESSAGE, InetAddr());
  event->header.command = command;
  event->header.flags = flags;
  return event;
}

template <typename T>
bool is(ApplicationHandler* handler) {
  // A pointer dynamic_cast yields null on a mismatch, so a wrong handler gives false rather than
  // an exception.
  return dynamic_cast<T*>(handler) != nullptr;
}

} // namespace

TEST(FsBrokerFactory, EachCommandMakesItsHandler) {
  // The index is the command code: Open is 0 and Debug is 17. The null at index 7 holds the place
  // of a code that the next test expects to be refused; removing it would shift Length and the
  // entries after it.
  const std::function<bool(ApplicationHandler*)> expected[] = {
      is<Handler::Open>,   is<Handler::Create>, is<Handler::Close>,   is<Handler::Read>,
      is<Handler::Append>, is<Handler::Seek>,   is<Handler::Remove>,  nullptr,
      is<Handler::Length>, is<Handler::Pread>,  is<Handler::Mkdirs>,  is<Handler::Status>,
      is<Handler::Flush>,  is<Handler::Rmdir>,  is<Handler::Readdir>, is<Handler::Exists>,
      is<Handler::Rename>, is<Handler::Debug>,
  };
  for (uint64_t command = 0; command < std::size(expected); ++command) {
    if (!expected[command])
      continue;
    SCOPED_TRACE(command);
    EventPtr event = request(command);
    std::unique_ptr<ApplicationHandler> handler(Handler::Factory::create(nullptr, nullptr, event));
    EXPECT_TRUE(expected[command](handler.get()));
    EXPECT_FALSE(handler->is_urgent());
  }
}

TEST(FsBrokerFactory, RefusesShutdownAndUnknownCodes) {
  // 18 is the first code past the table above, and the largest 64-bit value shows that the message
  // prints the whole code unsigned.
  const std::pair<uint64_t, const char*> refused[] = {
      {7, "7"}, {18, "18"}, {0xffffffffffffffffULL, "18446744073709551615"}};
  for (const auto& [command, message] : refused) {
    SCOPED_TRACE(message);
    EventPtr event = request(command);
    try {
      // If create does return, the delete frees the handler before the failure is recorded.
      delete Handler::Factory::create(nullptr, nullptr, event);
      ADD_FAILURE() << "no exception";
    } catch (Exception& e) {
      EXPECT_EQ(e.code(), Error::INVALID_METHOD_IDENTIFIER);
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST(FsBrokerFactory, UrgentFlagMakesAnUrgentHandler) {
  EventPtr event = request(3, CommHeader::FLAG_REQUEST | CommHeader::FLAG_URGENT);
  std::unique_ptr<ApplicationHandler> handler(Handler::Factory::create(nullptr, nullptr, event));
  EXPECT_TRUE(handler->is_urgent());
}
