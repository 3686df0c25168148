#pragma once

#include "AsyncComm/ConnectionHandlerFactory.h"
#include "AsyncComm/IOHandler.h"

#include <memory>

namespace Cindral {

class HandlerMap;

/// The I/O handler of one listening TCP socket. When the socket is readable it
/// accepts every pending connection, asks the factory for each connection's
/// dispatch handler, registers a data handler for it on the next reactor, and
/// announces it (CONNECTION_ESTABLISHED) to the listener's own dispatch handler.
class IOHandlerAccept : public IOHandler {
public:
  IOHandlerAccept(int sd, const DispatchHandlerPtr& dhp, const std::shared_ptr<HandlerMap>& hmap,
                  const ConnectionHandlerFactoryPtr& chf);
  ~IOHandlerAccept() override;

  /// Milliseconds the listener stops accepting after running out of descriptors.
  static constexpr uint32_t BACKOFF_MILLIS = 100;

protected:
  bool handle(uint32_t events, time_t arrival_time) override;

private:
  bool handle_incoming_connection();
  void back_off();
  friend class AcceptResumeHandler;
  void resume();

  std::shared_ptr<HandlerMap> m_handler_map;
  ConnectionHandlerFactoryPtr m_handler_factory;
  bool m_backing_off{false};
};

} // namespace Cindral
