/*
 * Turns the command code of a request header into the handler object that will carry the request
 * out. The choice rests on the code alone, and each handler gets the same connection, broker and
 * event. Nothing is asked of the broker here; that waits until the handler's run is called.
 */
#include "FsBroker/Lib/Request/Handler/Factory.h"

#include "FsBroker/Lib/Protocol.h"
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

#include "Common/Error.h"
#include "Common/Exception.h"

namespace Cindral::FsBroker::Lib::Request::Handler {

ApplicationHandler* Factory::create(Comm* comm, Broker* broker, EventPtr& event) {
  uint64_t command = event->header.command;
  switch (command) {
  case Protocol::COMMAND_OPEN:
    return new Open(comm, broker, event);
  case Protocol::COMMAND_CREATE:
    return new Create(comm, broker, event);
  case Protocol::COMMAND_CLOSE:
    return new Close(comm, broker, event);
  // The Read constructor decodes the record at once, yet a malformed one does not throw here: the
  // handler is still made, and its run answers the failure.
  case Protocol::COMMAND_READ:
    return new Read(comm, broker, event);
  case Protocol::COMMAND_APPEND:
    return new Append(comm, broker, event);
  case Protocol::COMMAND_SEEK:
    return new Seek(comm, broker, event);
  case Protocol::COMMAND_REMOVE:
    return new Remove(comm, broker, event);
  case Protocol::COMMAND_LENGTH:
    return new Length(comm, broker, event);
  // Decodes its record on construction as Read does, so that answer_size works before run.
  case Protocol::COMMAND_PREAD:
    return new Pread(comm, broker, event);
  case Protocol::COMMAND_MKDIRS:
    return new Mkdirs(comm, broker, event);
  case Protocol::COMMAND_STATUS:
    return new Status(comm, broker, event);
  case Protocol::COMMAND_FLUSH:
    return new Flush(comm, broker, event);
  case Protocol::COMMAND_RMDIR:
    return new Rmdir(comm, broker, event);
  case Protocol::COMMAND_READDIR:
    return new Readdir(comm, broker, event);
  case Protocol::COMMAND_EXISTS:
    return new Exists(comm, broker, event);
  case Protocol::COMMAND_RENAME:
    return new Rename(comm, broker, event);
  case Protocol::COMMAND_DEBUG:
    return new Debug(comm, broker, event);
  default:
    // SHUTDOWN has no case above, so its code 7 lands here and throws with the message "7". The
    // cast matches %llu on platforms where uint64_t is unsigned long.
    CINDRAL_THROWF(Error::INVALID_METHOD_IDENTIFIER, "%llu",
                   static_cast<unsigned long long>(command));
  }
}

} // namespace Cindral::FsBroker::Lib::Request::Handler
