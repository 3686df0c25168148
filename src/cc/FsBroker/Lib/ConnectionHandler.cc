#include "FsBroker/Lib/ConnectionHandler.h"

#include "FsBroker/Lib/Protocol.h"
#include "FsBroker/Lib/Request/Handler/Factory.h"
#include "FsBroker/Lib/Request/Parameters/Pread.h"
#include "FsBroker/Lib/Request/Parameters/Read.h"

#include "AsyncComm/ResponseCallback.h"
#include "Common/Config.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/FileUtils.h"

#include "Common/InetAddr.h"
#include "Common/Logger.h"
#include <cstdint>

#include <unistd.h>

namespace Cindral::FsBroker::Lib {

void ConnectionHandler::handle(EventPtr& event) {
  switch (event->type) {
  case Event::MESSAGE:
    try {
      if (event->header.command == Protocol::COMMAND_SHUTDOWN)
        shutdown(event);
      m_app_queue->add(Request::Handler::Factory::create(m_comm, m_broker.get(), event));
    } catch (Exception& e) {
      CINDRAL_ERROR_OUT << e << CINDRAL_END;
      ResponseCallback cb(m_comm, event);
      cb.error(Error::PROTOCOL_ERROR, format("%s - %s", e.what(), Error::get_text(e.code())));
    }
    break;
  case Event::DISCONNECT:
    CINDRAL_DEBUGF("%s : Closing all open handles from %s", event->to_str().c_str(),
                   InetAddr::format(event->addr, ':').c_str());
    m_broker->m_open_file_map.remove_all(event->addr);
    break;
  default:
    // An ERROR event closes nothing: the DISCONNECT that follows it does.
    CINDRAL_DEBUGF("%s", event->to_str().c_str());
    break;
  }
}

size_t ConnectionHandler::expected_response_size(const Event& event) {
  // A listing's size is known only once it is made: it is promised as much as the connection may
  // hold, so that it runs with nothing else of the connection in flight.
  if (event.header.command == Protocol::COMMAND_READDIR)
    return SIZE_MAX;
  // The answer's header, error code and read record come on top of the data.
  constexpr size_t OVERHEAD = 64;
  try {
    const uint8_t* p = event.payload;
    size_t remain = event.payload_len;
    if (event.header.command == Protocol::COMMAND_PREAD) {
      Request::Parameters::Pread params;
      params.decode(&p, &remain);
      return params.get_amount() + OVERHEAD;
    }
    if (event.header.command == Protocol::COMMAND_READ) {
      Request::Parameters::Read params;
      params.decode(&p, &remain);
      return params.get_amount() + OVERHEAD;
    }
  } catch (Exception&) {
    // A record that does not decode is answered with an error by its handler.
  }
  return 0;
}

void ConnectionHandler::shutdown(EventPtr& event) {
  ResponseCallback cb(m_comm, event);
  if (event->payload_len >= 2 && (event->payload[0] & Protocol::SHUTDOWN_FLAG_IMMEDIATE))
    m_app_queue->shutdown();
  m_broker->shutdown(&cb);
  if (Config::has("pidfile"))
    FileUtils::unlink(Config::get<String>("pidfile"));
  _exit(0);
}

} // namespace Cindral::FsBroker::Lib
