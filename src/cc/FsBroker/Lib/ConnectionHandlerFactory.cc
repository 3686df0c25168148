/*
 * Builds a new handler on each call, all of them sharing one broker and application queue.
 */
#include "FsBroker/Lib/ConnectionHandlerFactory.h"

#include "FsBroker/Lib/ConnectionHandler.h"

#include <memory>

namespace Cindral::FsBroker::Lib {

void ConnectionHandlerFactory::get_instance(DispatchHandlerPtr& dhp) {
  dhp = std::make_shared<ConnectionHandler>(m_comm, m_app_queue, m_broker);
}

} // namespace Cindral::FsBroker::Lib
