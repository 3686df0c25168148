#pragma once

#include "FsBroker/tests/support/BrokerResponse.h"

#include "Common/Serializable.h"
#include "Common/String.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/uio.h>
#include <vector>

namespace Cindral::FsBroker::Test {

/// The bytes of a request as it goes on the wire, without `data_len` bytes of data that follow the
/// record: header (id `id`, group `gid`) and record.
std::vector<uint8_t> request_bytes(uint64_t command, const Serializable* record, uint32_t id,
                                   uint32_t gid = 0, size_t data_len = 0);

/// A lean blocking client of the broker protocol over one TCP connection to 127.0.0.1, with
/// requests built straight into the socket and responses read through one buffer. It can
/// pipeline (send several requests, then collect their responses by id) and can send any bytes
/// at all, so that tests can talk nonsense to the broker. Beside the connection a test process
/// keeps through the messaging layer (one per peer address), it is a second, independent
/// connection. Not for use by several threads at once.
class BrokerClient {
public:
  /// Time-out of every wait for the broker.
  static constexpr int DEFAULT_TIMEOUT_MS = 20000;

  /// `buffer` is the initial size of the receive buffer, which grows for longer messages.
  explicit BrokerClient(size_t buffer = 256 * 1024) : m_buffer_size(buffer) {}
  BrokerClient(const BrokerClient&) = delete;
  BrokerClient& operator=(const BrokerClient&) = delete;
  ~BrokerClient();

  /// Connects to 127.0.0.1:port. Throws BrokerClientError.
  void connect(uint16_t port);

  /// Closes the connection in an orderly way.
  void close();

  /// Closes the connection with a reset (no orderly end of stream).
  void reset();

  bool connected() const { return m_sd >= 0; }
  /// The connection's socket, for tests that read or shape it themselves.
  int descriptor() const { return m_sd; }

  /// The bytes that have arrived and not yet been read, in the socket and the client's buffer.
  size_t bytes_waiting() const;

  /// Sends a request: header (with the given group id, flags and alignment), the record's
  /// envelope, then padding up to `alignment` when that is nonzero, then `data`. Returns the
  /// request id. Throws BrokerClientError.
  uint32_t send_request(uint64_t command, const Serializable* record, const void* data = nullptr,
                        size_t data_len = 0, uint32_t gid = 0, uint16_t alignment = 0,
                        uint16_t extra_flags = 0);

  /// Sends any bytes. Returns false when the connection refused them.
  bool send_bytes(const void* data, size_t len);

  /// Reads the next response. Returns false on end of stream, a reset or a time-out; throws
  /// BrokerClientError for a response whose header does not decode.
  bool receive(BrokerResponse& response, int timeout_ms = DEFAULT_TIMEOUT_MS);

  /// Sends one request and waits for its response. Throws BrokerClientError when none comes.
  void call(BrokerResponse& response, uint64_t command, const Serializable* record,
            const void* data = nullptr, size_t data_len = 0, uint32_t gid = 0);

  /// Sends one request carrying `record`, then `extra` bytes, and returns its answer. Throws
  /// BrokerClientError when none comes.
  BrokerResponse call(uint64_t command, const Serializable& record, const std::string& extra = "");

  /// Waits until the broker closes the connection. False when it is still open at the deadline
  /// or sends a message instead.
  bool wait_closed(int timeout_ms = DEFAULT_TIMEOUT_MS);

  /// The requests below answer the response's error code and fill the outputs on success.
  int32_t open(const String& name, int32_t* fd);
  int32_t create(const String& name, bool overwrite, int32_t* fd);
  int32_t close_file(int32_t fd);
  int32_t append(int32_t fd, const void* data, uint32_t len, bool sync, uint64_t* offset,
                 uint32_t gid = 0);
  int32_t pread(int32_t fd, uint64_t offset, uint32_t amount, std::vector<uint8_t>& data);
  int32_t read(int32_t fd, uint32_t amount, std::vector<uint8_t>& data, uint64_t* offset);
  int32_t length(const String& name, uint64_t* length);
  int32_t exists(const String& name, bool* exists);
  int32_t mkdirs(const String& name);
  int32_t remove(const String& name);
  int32_t status();

private:
  bool fill(size_t wanted, int timeout_ms);
  bool write_all(const iovec* iov, int count);

  size_t m_buffer_size;
  int m_sd{-1};
  uint32_t m_next_id{1};
  std::vector<uint8_t> m_in;
  size_t m_in_start{0};
  size_t m_in_end{0};
};

} // namespace Cindral::FsBroker::Test
