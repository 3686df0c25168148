// fsbroker-mapr: the file-system broker over the libhdfs-style cluster client.

#include "FsBroker/mapr/Config.h"
#include "FsBroker/mapr/MaprBroker.h"
#include "FsBroker/mapr/ServedFileSystem.h"

#include "FsBroker/Lib/ConnectionHandlerFactory.h"

#include "AsyncComm/ApplicationQueue.h"
#include "AsyncComm/Comm.h"
#include "AsyncComm/CommAddress.h"
#include "AsyncComm/Config.h"

#include "Common/Config.h"
#include "Common/ConfigDefaultPolicy.h"
#include "Common/ConfigPolicy.h"
#include "Common/Exception.h"
#include "Common/InetAddr.h"
#include "Common/Logger.h"
#include "Common/String.h"
#include "Common/System.h"

#include <iostream>
#include <memory>
#include <mutex>

#include <unistd.h>

using namespace Cindral;

namespace {

/// Reads the options and starts the messaging layer; returns what the broker is to serve.
FsBroker::ServedFileSystem init_options(int argc, char** argv) {
  try {
    RecMutex::scoped_lock lock(Config::rec_mutex);
    Config::properties = new Properties();
    Config::cmdline_desc().add_options()(
        "root", Property::str()->default_value("fs/local"),
        "root directory for local broker (if relative, it's relative to the installation "
        "directory");
    Config::alias("port", "FsBroker.Local.Port");
    Config::alias("root", "FsBroker.Local.Root");
    Config::alias("workers", "FsBroker.Local.Workers");
    Config::alias("reactors", "FsBroker.Local.Reactors");
    Config::init_fs_broker_options();
    Config::DefaultPolicy::init_options();
    Config::init_comm_options();
    Config::parse_args(argc, argv);
    Config::init_generic_server();
    Config::DefaultPolicy::init();
    Config::init_comm();
    Config::sync_aliases();
    if (Config::get<bool>("verbose"))
      Config::properties->print(std::cout);
    FsBroker::ServedFileSystem served(*Config::properties,
                                      FsBroker::ServedFileSystem::LOCAL_CLIENT);
    if (!served.notice().empty())
      CINDRAL_WARNF("%s", served.notice().c_str());
    // The back end connects its cluster client to what was chosen.
    Config::properties->set("DfsBroker.Hdfs.NameNode.Host", served.host());
    return served;
  } catch (Exception& e) {
    // The lock is released by now: ending the process destroys it, and a held mutex must not be
    // destroyed.
    Config::Policy::on_init_error(e);
  }
}

uint16_t listen_port() {
  if (Config::has("port"))
    return Config::get<uint16_t>("port");
  if (Config::has("DfsBroker.Port"))
    return Config::get<uint16_t>("DfsBroker.Port");
  return Config::get<uint16_t>("FsBroker.Port");
}

} // namespace

int main(int argc, char** argv) {
  System::initialize();
  FsBroker::ServedFileSystem served = init_options(argc, argv);

  try {
    int workers = Config::get<int32_t>("workers");
    int reactors = Config::get<int32_t>("reactors");
    uint16_t port = listen_port();

    Comm* comm = Comm::instance();
    ApplicationQueuePtr app_queue = std::make_shared<ApplicationQueue>(workers);
    FsBroker::Lib::BrokerPtr broker(new FsBroker::MaprBroker(Config::properties));
    ConnectionHandlerFactoryPtr chf =
        std::make_shared<FsBroker::Lib::ConnectionHandlerFactory>(comm, app_queue, broker);

    InetAddr listen_addr(INADDR_ANY, port);
    comm->listen(CommAddress(listen_addr), chf);
    CINDRAL_INFOF("Serving %s on %s with %d workers and %d reactors", served.description().c_str(),
                  port != 0 ? format("port %u", static_cast<unsigned>(port)).c_str()
                            : "a port of the system's choosing",
                  workers, reactors);

    app_queue->join();
  } catch (Exception& e) {
    CINDRAL_ERROR_OUT << e << CINDRAL_END;
    return 1;
  }

  // The queue stops only for an immediate shutdown, whose sequence ends the process once it
  // has answered and removed the pid file; returning here would race it.
  for (;;)
    pause();
}
