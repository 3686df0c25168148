#pragma once

#include "AsyncComm/Comm.h"
#include "AsyncComm/ReactorFactory.h"
#include "Common/Config.h"
#include "Common/Properties.h"

namespace Cindral::FsBroker::Test {

/// The messaging layer of the test process: its reactors run while the object lives. Clients
/// are to be destroyed after it, since only its end guarantees that no event is delivered any
/// more.
class MessagingLayer {
public:
  MessagingLayer() {
    // The layer reads its options from the process's properties; a test has none of its own.
    if (!Config::properties)
      Config::properties = new Properties();
    ReactorFactory::initialize(2);
    m_comm = Comm::instance();
  }
  MessagingLayer(const MessagingLayer&) = delete;
  MessagingLayer& operator=(const MessagingLayer&) = delete;
  ~MessagingLayer() { Comm::destroy(); }

  Comm* comm() const { return m_comm; }

private:
  Comm* m_comm;
};

} // namespace Cindral::FsBroker::Test
