#include "FsBroker/Lib/ConnectionHandler.h"

#include "FsBroker/Lib/Protocol.h"
#include "FsBroker/Lib/Request/Handler/Factory.h"

#include "AsyncComm/ResponseCallback.h"
#include "Common/Config.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/FileUtils.h"
#include "Common/InetAddr.h"
#include "Common/Logger.h"

#include <unistd.h>

namespace Cindral::FsBroker::Lib {

void ConnectionHandler::handle(EventPtr& event) {
  switch (event->type) {
  case Event::MESSAGE:
    try {
      if (event->header.command == Protocol::COMMAND_SHUTDOWN)
        shutdown(event);
      // The handler made to tell how large the answer may be carries the request out.
      if (m_prepared && m_prepared_event == event.get())
        m_app_queue->add(m_prepared.release());
      else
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

size_t ConnectionHandler::expected_response_size(EventPtr& event) {
  if (event->header.command == Protocol::COMMAND_SHUTDOWN)
    return 0;
  try {
    m_prepared.reset(Request::Handler::Factory::create(m_comm, m_broker.get(), event));
  } catch (Exception&) {
    // A command outside the table is answered when the request is handed on.
    return 0;
  }
  m_prepared_event = event.get();
  return m_prepared->answer_size();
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
