#pragma once

#include "FsBroker/Lib/Protocol.h"
#include "FsBroker/Lib/Request/Parameters/Append.h"
#include "FsBroker/Lib/Request/Parameters/Close.h"
#include "FsBroker/Lib/Request/Parameters/Create.h"
#include "FsBroker/Lib/Request/Parameters/Debug.h"
#include "FsBroker/Lib/Request/Parameters/Exists.h"
#include "FsBroker/Lib/Request/Parameters/Flush.h"
#include "FsBroker/Lib/Request/Parameters/Length.h"
#include "FsBroker/Lib/Request/Parameters/Mkdirs.h"
#include "FsBroker/Lib/Request/Parameters/Open.h"
#include "FsBroker/Lib/Request/Parameters/Pread.h"
#include "FsBroker/Lib/Request/Parameters/Read.h"
#include "FsBroker/Lib/Request/Parameters/Readdir.h"
#include "FsBroker/Lib/Request/Parameters/Remove.h"
#include "FsBroker/Lib/Request/Parameters/Rename.h"
#include "FsBroker/Lib/Request/Parameters/Rmdir.h"
#include "FsBroker/Lib/Request/Parameters/Seek.h"
#include "FsBroker/Lib/Response/Parameters/Append.h"
#include "FsBroker/Lib/Response/Parameters/Exists.h"
#include "FsBroker/Lib/Response/Parameters/Length.h"
#include "FsBroker/Lib/Response/Parameters/Open.h"
#include "FsBroker/Lib/Response/Parameters/Read.h"
#include "FsBroker/Lib/Response/Parameters/Readdir.h"
#include "FsBroker/Lib/Response/Parameters/Status.h"

#include "AsyncComm/Comm.h"
#include "AsyncComm/CommAddress.h"
#include "AsyncComm/CommBuf.h"
#include "AsyncComm/CommHeader.h"
#include "AsyncComm/DispatchHandler.h"
#include "AsyncComm/Event.h"
#include "AsyncComm/Protocol.h"
#include "AsyncComm/ReactorFactory.h"

#include "Common/Config.h"
#include "Common/Error.h"
#include "Common/FilesystemDirent.h"
#include "Common/InetAddr.h"
#include "Common/Properties.h"
#include "Common/Serializable.h"
#include "Common/Status.h"
#include "Common/String.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <netinet/in.h>

namespace Cindral::FsBroker::EndToEnd {

namespace Params = Cindral::FsBroker::Lib::Request::Parameters;
namespace Answer = Cindral::FsBroker::Lib::Response::Parameters;
using BrokerProtocol = Lib::Protocol;

/// Time-out of every wait for the broker.
constexpr int RESPONSE_TIMEOUT_MS = 20000;

/// The envelope of a record as bytes.
inline std::vector<uint8_t> encode_record(const Serializable& record) {
  std::vector<uint8_t> bytes(record.encoded_length());
  uint8_t* p = bytes.data();
  record.encode(&p);
  return bytes;
}

/// One answer of the broker: the response message, or the ERROR event that took its place.
class Response {
public:
  Response() = default;
  explicit Response(EventPtr event) : m_event(std::move(event)) {}

  /// True for a response message (false for an ERROR event or no answer at all).
  bool received() const { return m_event && m_event->type == Event::MESSAGE; }

  const EventPtr& event() const { return m_event; }

  /// The error code at the start of the payload (an ERROR event's own code).
  int32_t code() const {
    if (!m_event)
      return Error::REQUEST_TIMEOUT;
    return Cindral::Protocol::response_code(m_event.get());
  }

  /// The whole message text of an error response (empty when there is none).
  std::string text() const {
    if (!received() || m_event->payload_len < 6)
      return "";
    uint16_t len;
    memcpy(&len, m_event->payload + 4, 2);
    size_t available = m_event->payload_len - 6;
    return std::string(reinterpret_cast<const char*>(m_event->payload + 6),
                       len < available ? len : available);
  }

  /// Bytes of the payload.
  size_t payload_len() const { return received() ? m_event->payload_len : 0; }

  /// Decodes the record behind the code 0 and returns the bytes that follow it. Throws when the
  /// answer is not a success or does not hold the record.
  std::string decode(Serializable& record) const {
    if (!received() || code() != 0)
      throw std::runtime_error("not a success answer: " + describe());
    const uint8_t* p = m_event->payload + 4;
    size_t remain = m_event->payload_len - 4;
    record.decode(&p, &remain);
    return std::string(reinterpret_cast<const char*>(p), remain);
  }

  int32_t fd() const {
    Answer::Open record;
    decode(record);
    return record.get_fd();
  }

  /// A READ or PREAD answer: the offset of the record and the data behind it.
  uint64_t offset() const {
    Answer::Read record;
    decode(record);
    return record.get_offset();
  }

  std::string data() const {
    Answer::Read record;
    std::string rest = decode(record);
    if (rest.size() != record.get_amount())
      throw std::runtime_error("read answer announces " + std::to_string(record.get_amount()) +
                               " bytes and carries " + std::to_string(rest.size()));
    return rest;
  }

  Answer::Append appended() const {
    Answer::Append record;
    decode(record);
    return record;
  }

  uint64_t length() const {
    Answer::Length record;
    decode(record);
    return record.get_length();
  }

  bool exists() const {
    Answer::Exists record;
    decode(record);
    return record.get_exists();
  }

  std::vector<FilesystemDirent> listing() const {
    Answer::Readdir record;
    decode(record);
    return record.get_listing();
  }

  /// The code and text of a STATUS answer.
  std::pair<int32_t, std::string> status() const {
    Answer::Status record;
    decode(record);
    Status::Code code;
    String text;
    record.get_status().get(&code, text);
    return {code, text};
  }

  /// The code and text, for failure messages.
  std::string describe() const {
    if (!m_event)
      return "no answer";
    if (m_event->type != Event::MESSAGE)
      return "event " + std::string(m_event->to_str());
    return "code " + std::to_string(code()) + " '" + text() + "'";
  }

private:
  EventPtr m_event;
};

/// The waiting end of one request: receives exactly one event, the response or an error.
class PendingResponse : public DispatchHandler {
public:
  void handle(EventPtr& event) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_event = event;
    m_cond.notify_all();
  }

  /// Waits for the answer; a Response without event after the time-out.
  Response wait(int timeout_ms = RESPONSE_TIMEOUT_MS) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cond.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                    [&] { return m_event != nullptr; });
    return Response(m_event);
  }

  /// True once the answer is in.
  bool answered() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_event != nullptr;
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  EventPtr m_event;
};

using PendingResponsePtr = std::shared_ptr<PendingResponse>;

/// Receives the connection's own events (established, disconnect) and lets a caller wait.
class ConnectionEvents : public DispatchHandler {
public:
  void handle(EventPtr& event) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (event->type == Event::CONNECTION_ESTABLISHED)
      m_established = true;
    else if (event->type == Event::DISCONNECT)
      m_disconnected = true;
    m_cond.notify_all();
  }

  bool wait_established(int timeout_ms = RESPONSE_TIMEOUT_MS) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return m_established || m_disconnected; }) &&
           m_established && !m_disconnected;
  }

  bool wait_disconnected(int timeout_ms = RESPONSE_TIMEOUT_MS) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return m_disconnected; });
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_established{false};
  bool m_disconnected{false};
};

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

/// A synchronous client of the broker over the messaging layer: one connection from
/// 127.0.0.1, requests built from the protocol's records, each answer handed to the caller that
/// waits for it.
class BrokerClient {
public:
  explicit BrokerClient(Comm* comm) : m_comm(comm) {}
  BrokerClient(const BrokerClient&) = delete;
  BrokerClient& operator=(const BrokerClient&) = delete;

  /// Connects to the broker on 127.0.0.1:port. Throws when that fails.
  void connect(uint16_t port) {
    m_addr = InetAddr(INADDR_LOOPBACK, port);
    m_events = std::make_shared<ConnectionEvents>();
    int error =
        m_comm->connect(CommAddress(m_addr), CommAddress(InetAddr(INADDR_LOOPBACK, 0)), m_events);
    if (error != Error::OK)
      throw std::runtime_error(std::string("connect: ") + Error::get_text(error));
    if (!m_events->wait_established())
      throw std::runtime_error("the connection to the broker was not established");
  }

  /// Closes the connection and waits until the messaging layer has let it go.
  void close() {
    m_comm->close_socket(CommAddress(m_addr));
    wait_disconnected();
  }

  /// Waits until the connection is gone (for instance because the broker ended).
  bool wait_disconnected(int timeout_ms = RESPONSE_TIMEOUT_MS) {
    return m_events->wait_disconnected(timeout_ms);
  }

  /// Sends a request whose payload is `payload` and returns its waiting end.
  PendingResponsePtr send(uint64_t command, const std::vector<uint8_t>& payload,
                          uint16_t alignment = 0, uint16_t flags = 0, uint32_t gid = 0) {
    CommHeader header(command);
    header.alignment = alignment;
    header.flags = flags;
    header.gid = gid;
    CommBufPtr cbuf(new CommBuf(header, static_cast<uint32_t>(payload.size())));
    if (!payload.empty())
      memcpy(cbuf->data_ptr, payload.data(), payload.size());
    cbuf->data_ptr += payload.size();
    // The layer holds a plain pointer to the waiting end: the client keeps it alive.
    auto pending = std::make_shared<PendingResponse>();
    m_pending.push_back(pending);
    int error = m_comm->send_request(CommAddress(m_addr), RESPONSE_TIMEOUT_MS, cbuf, pending.get());
    if (error != Error::OK)
      throw std::runtime_error(std::string("send_request: ") + Error::get_text(error));
    return pending;
  }

  /// Sends a request carrying one record (then `extra` bytes) and returns its waiting end.
  PendingResponsePtr send(uint64_t command, const Serializable& record,
                          const std::string& extra = "") {
    std::vector<uint8_t> payload = encode_record(record);
    payload.insert(payload.end(), extra.begin(), extra.end());
    return send(command, payload);
  }

  /// Sends a request and waits for its answer.
  Response call(uint64_t command, const std::vector<uint8_t>& payload, uint16_t alignment = 0,
                uint16_t flags = 0) {
    return send(command, payload, alignment, flags)->wait();
  }

  Response call(uint64_t command, const Serializable& record, const std::string& extra = "") {
    return send(command, record, extra)->wait();
  }

  Response open(const String& name, uint32_t flags = 0, uint32_t bufsz = 0) {
    return call(BrokerProtocol::COMMAND_OPEN, Params::Open(name.c_str(), flags, bufsz));
  }

  /// Creates a file; `flags` 2 asks for overwrite, 0 appends to an existing file.
  Response create(const String& name, uint32_t flags = 2) {
    return call(BrokerProtocol::COMMAND_CREATE, Params::Create(name.c_str(), flags, -1, -1, -1));
  }

  Response close_file(uint32_t fd) {
    return call(BrokerProtocol::COMMAND_CLOSE, Params::Close(fd));
  }

  Response read(uint32_t fd, uint32_t amount) {
    return call(BrokerProtocol::COMMAND_READ, Params::Read(fd, amount));
  }

  Response pread(uint32_t fd, uint64_t offset, uint32_t amount) {
    return call(BrokerProtocol::COMMAND_PREAD, Params::Pread(fd, offset, amount, false));
  }

  Response append(uint32_t fd, const std::string& data, bool sync = false) {
    return call(BrokerProtocol::COMMAND_APPEND,
                Params::Append(fd, static_cast<uint32_t>(data.size()), sync), data);
  }

  Response seek(uint32_t fd, uint64_t offset) {
    return call(BrokerProtocol::COMMAND_SEEK, Params::Seek(fd, offset));
  }

  Response flush(uint32_t fd) { return call(BrokerProtocol::COMMAND_FLUSH, Params::Flush(fd)); }

  Response remove(const String& name) {
    return call(BrokerProtocol::COMMAND_REMOVE, Params::Remove(name.c_str()));
  }

  Response length(const String& name, bool accurate = false) {
    return call(BrokerProtocol::COMMAND_LENGTH, Params::Length(name.c_str(), accurate));
  }

  Response mkdirs(const String& name) {
    return call(BrokerProtocol::COMMAND_MKDIRS, Params::Mkdirs(name.c_str()));
  }

  Response rmdir(const String& name) {
    return call(BrokerProtocol::COMMAND_RMDIR, Params::Rmdir(name.c_str()));
  }

  Response readdir(const String& name) {
    return call(BrokerProtocol::COMMAND_READDIR, Params::Readdir(name.c_str()));
  }

  Response exists(const String& name) {
    return call(BrokerProtocol::COMMAND_EXISTS, Params::Exists(name.c_str()));
  }

  Response rename(const String& from, const String& to) {
    return call(BrokerProtocol::COMMAND_RENAME, Params::Rename(from.c_str(), to.c_str()));
  }

  Response status() { return call(BrokerProtocol::COMMAND_STATUS, std::vector<uint8_t>()); }

  Response debug(int32_t command, const std::string& parameters = "") {
    return call(BrokerProtocol::COMMAND_DEBUG, Params::Debug(command), parameters);
  }

  /// Sends a SHUTDOWN with the given flag bytes and returns its waiting end.
  PendingResponsePtr send_shutdown(const std::vector<uint8_t>& flags) {
    return send(BrokerProtocol::COMMAND_SHUTDOWN, flags);
  }

  /// The descriptor an OPEN or CREATE answered. Throws for any other answer.
  static int32_t descriptor(const Response& response) {
    if (!response.received() || response.code() != 0)
      throw std::runtime_error("open/create failed: " + response.describe());
    return response.fd();
  }

  /// Opens `name` and returns the descriptor.
  int32_t open_fd(const String& name) { return descriptor(open(name)); }

  /// Creates (overwriting) `name` and returns the descriptor.
  int32_t create_fd(const String& name) { return descriptor(create(name)); }

private:
  Comm* m_comm;
  InetAddr m_addr;
  std::shared_ptr<ConnectionEvents> m_events;
  std::vector<PendingResponsePtr> m_pending;
};

} // namespace Cindral::FsBroker::EndToEnd
