#pragma once

#include "FsBroker/tests/support/BrokerResponse.h"
#include "FsBroker/tests/support/PendingResponse.h"

#include "AsyncComm/Comm.h"
#include "Common/InetAddr.h"
#include "Common/Serializable.h"
#include "Common/String.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Cindral::FsBroker::Test {

/// A client of the broker over the messaging layer of the test process: one connection from
/// 127.0.0.1, requests built from the protocol's records, each answer handed to the caller that
/// waits for it. Unlike BrokerClient it goes through the system's own client side.
class MessagingClient {
public:
  explicit MessagingClient(Comm* comm) : m_comm(comm) {}
  MessagingClient(const MessagingClient&) = delete;
  MessagingClient& operator=(const MessagingClient&) = delete;

  /// Connects to the broker on 127.0.0.1:port. Throws when that fails.
  void connect(uint16_t port);

  /// Closes the connection and waits until the messaging layer has let it go.
  void close();

  /// Waits until the connection is gone (for instance because the broker ended).
  bool wait_disconnected(int timeout_ms = RESPONSE_TIMEOUT_MS);

  /// Sends a request whose payload is `payload` and returns its waiting end.
  PendingResponsePtr send(uint64_t command, const std::vector<uint8_t>& payload,
                          uint16_t alignment = 0, uint16_t flags = 0, uint32_t gid = 0);

  /// Sends a request carrying one record (then `extra` bytes) and returns its waiting end.
  PendingResponsePtr send(uint64_t command, const Serializable& record,
                          const std::string& extra = "");

  /// Sends a request and waits for its answer.
  BrokerResponse call(uint64_t command, const std::vector<uint8_t>& payload, uint16_t alignment = 0,
                      uint16_t flags = 0) {
    return send(command, payload, alignment, flags)->wait();
  }

  BrokerResponse call(uint64_t command, const Serializable& record, const std::string& extra = "") {
    return send(command, record, extra)->wait();
  }

  BrokerResponse open(const String& name, uint32_t flags = 0, uint32_t bufsz = 0);

  /// Creates a file; `flags` 2 asks for overwrite, 0 appends to an existing file.
  BrokerResponse create(const String& name, uint32_t flags = 2);

  BrokerResponse close_file(uint32_t fd);
  BrokerResponse read(uint32_t fd, uint32_t amount);
  BrokerResponse pread(uint32_t fd, uint64_t offset, uint32_t amount);
  BrokerResponse append(uint32_t fd, const std::string& data, bool sync = false);
  BrokerResponse seek(uint32_t fd, uint64_t offset);
  BrokerResponse flush(uint32_t fd);
  BrokerResponse remove(const String& name);
  BrokerResponse length(const String& name, bool accurate = false);
  BrokerResponse mkdirs(const String& name);
  BrokerResponse rmdir(const String& name);
  BrokerResponse readdir(const String& name);
  BrokerResponse exists(const String& name);
  BrokerResponse rename(const String& from, const String& to);
  BrokerResponse status();
  BrokerResponse debug(int32_t command, const std::string& parameters = "");

  /// Sends a SHUTDOWN with the given flag bytes and returns its waiting end.
  PendingResponsePtr send_shutdown(const std::vector<uint8_t>& flags);

  /// Opens `name` and returns the descriptor. Throws for any other answer.
  int32_t open_fd(const String& name) { return open(name).fd(); }

  /// Creates (overwriting) `name` and returns the descriptor.
  int32_t create_fd(const String& name) { return create(name).fd(); }

private:
  class ConnectionEvents;

  Comm* m_comm;
  InetAddr m_addr;
  std::shared_ptr<ConnectionEvents> m_events;
  std::vector<PendingResponsePtr> m_pending;
};

} // namespace Cindral::FsBroker::Test
