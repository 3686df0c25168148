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
