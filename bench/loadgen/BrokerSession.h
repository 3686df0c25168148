#pragma once

#include "BrokerCodec.h"
#include "Connection.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Cindral::FsBroker::LoadGen {

/// Request-and-wait calls of the broker over a Connection, for the steps around a measurement
/// (opening and creating files, writing the data file). Failures are thrown: ErrorAnswer for an
/// error answer, std::runtime_error otherwise.
class BrokerSession {
public:
  static constexpr int TIMEOUT_MS = 60000;

  /// Room that a request of a path of @p path_length bytes takes in a slot.
  static size_t prefix_bytes(size_t path_length) { return 128 + path_length; }

  explicit BrokerSession(Connection& connection) : m_connection(connection) {}

  /// Queues a request in a slot tagged @p tag, stamped @p now_ns; @p data (@p data_length
  /// bytes) follows its record and must stay valid until written. Returns the slot.
  Connection::Slot& send(uint64_t command, const Serializable& record, uint32_t tag = 0,
                         uint64_t now_ns = 0, uint32_t gid = 0, const void* data = nullptr,
                         size_t data_length = 0);

  /// Sends one request and waits for its answer.
  Answer call(uint64_t command, const Serializable& record, uint32_t gid = 0,
              const void* data = nullptr, size_t data_length = 0);

  /// Waits for the next answer and frees its slot.
  Answer receive();

  int32_t open(const std::string& path);
  /// Creates @p path, replacing a file of that name.
  int32_t create(const std::string& path, uint32_t gid = 0);
  void close(int32_t fd, uint32_t gid = 0);
  void remove(const std::string& path, uint32_t gid = 0);
  void mkdirs(const std::string& path);
  uint64_t length(const std::string& path);

  BrokerCodec& codec() { return m_codec; }

private:
  Connection& m_connection;
  BrokerCodec m_codec;
};

} // namespace Cindral::FsBroker::LoadGen
