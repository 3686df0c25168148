#pragma once

#include "AsyncComm/DispatchHandler.h"

#include <memory>

namespace Cindral {

/// Supplies the dispatch handler of each accepted connection.
class ConnectionHandlerFactory {
public:
  virtual ~ConnectionHandlerFactory() = default;

  virtual void get_instance(DispatchHandlerPtr& dhp) = 0;
};

typedef std::shared_ptr<ConnectionHandlerFactory> ConnectionHandlerFactoryPtr;

} // namespace Cindral
