/*
 * Sends broker requests over one connection and pairs each with a handler that receives its
 * answer. The named operations build a parameter record and go through call, which encodes it,
 * sends it and blocks in PendingResponse::wait; send alone returns the handler, so several
 * requests can be under way at once. Events of the connection itself go to a separate
 * ConnectionEvents object, whose flags connect and close wait on. connect has to come first, since
 * it sets the address and creates that object.
 */
#include "FsBroker/tests/support/MessagingClient.h"

#include "FsBroker/tests/support/RecordBytes.h"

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

#include "AsyncComm/CommAddress.h"
#include "AsyncComm/CommBuf.h"
#include "AsyncComm/CommHeader.h"
#include "Common/Error.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <netinet/in.h>

namespace Cindral::FsBroker::Test {

namespace Params = Lib::Request::Parameters;
using Lib::Protocol;

/// Receives the connection's own events (established, disconnect) and lets a caller wait.
class MessagingClient::ConnectionEvents : public DispatchHandler {
public:
  void handle(EventPtr& event) override {
    // The flags are set under the mutex the waiters hold while testing them, so an event that
    // arrives before or during a wait is not missed. Neither flag is ever cleared.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (event->type == Event::CONNECTION_ESTABLISHED)
      m_established = true;
    else if (event->type == Event::DISCONNECT)
      m_disconnected = true;
    m_cond.notify_all();
  }

  bool wait_established(int timeout_ms) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A disconnect ends the wait as well, so a refused connection fails at once instead of using
    // up the time-out. The flags are then tested again, because a connection that came up and was
    // lost before this thread woke must not count as established.
    return m_cond.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return m_established || m_disconnected; }) &&
           m_established && !m_disconnected;
  }

  bool wait_disconnected(int timeout_ms) {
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

void MessagingClient::connect(uint16_t port) {
  m_addr = InetAddr(INADDR_LOOPBACK, port);
  // A fresh object for each connect keeps the flags of an earlier connection from answering for
  // the new one.
  m_events = std::make_shared<ConnectionEvents>();
  // Port 0 in the local address leaves the choice of the client's port to the system. Success here
  // does not yet mean a usable connection; that is known once the established event has arrived.
  int error =
      m_comm->connect(CommAddress(m_addr), CommAddress(InetAddr(INADDR_LOOPBACK, 0)), m_events);
  if (error != Error::OK)
    throw BrokerClientError(std::string("connect: ") + Error::get_text(error));
  if (!m_events->wait_established(RESPONSE_TIMEOUT_MS))
    throw BrokerClientError("the connection to the broker was not established");
}

void MessagingClient::close() {
  // The wait ends with the DISCONNECT event, which ConnectionEvents records even when it arrives
  // before the wait begins.
  m_comm->close_socket(CommAddress(m_addr));
  wait_disconnected();
}

bool MessagingClient::wait_disconnected(int timeout_ms) {
  return m_events->wait_disconnected(timeout_ms);
}

PendingResponsePtr MessagingClient::send(uint64_t command, const std::vector<uint8_t>& payload,
                                         uint16_t alignment, uint16_t flags, uint32_t gid) {
  CommHeader header(command);
  header.alignment = alignment;
  header.flags = flags;
  header.gid = gid;
  // The buffer is sized for exactly the payload, so the copy below fills it completely.
  CommBufPtr cbuf(new CommBuf(header, static_cast<uint32_t>(payload.size())));
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes; a
  // STATUS request takes this path.
  if (!payload.empty())
    memcpy(cbuf->data_ptr, payload.data(), payload.size());
  // The write position ends up behind the copied bytes; for an empty payload it stays where it
  // was.
  cbuf->data_ptr += payload.size();
  // The layer holds a plain pointer to the waiting end: the client keeps it alive.
  auto pending = std::make_shared<PendingResponse>();
  // Stored before the request goes out, because the answer can reach the handler before
  // send_request returns. Entries are not removed after an answer, so a caller may drop its own
  // pointer without waiting, and the list grows by one with each request.
  m_pending.push_back(pending);
  int error = m_comm->send_request(CommAddress(m_addr), RESPONSE_TIMEOUT_MS, cbuf, pending.get());
  if (error != Error::OK)
    throw BrokerClientError(std::string("send_request: ") + Error::get_text(error));
  return pending;
}

PendingResponsePtr MessagingClient::send(uint64_t command, const Serializable& record,
                                         const std::string& extra) {
  std::vector<uint8_t> payload = encode_record(record);
  // The extra bytes follow the record directly, with no length or separator added here; the record
  // itself has to tell the receiver how many there are, where that matters.
  payload.insert(payload.end(), extra.begin(), extra.end());
  return send(command, payload);
}

BrokerResponse MessagingClient::open(const String& name, uint32_t flags, uint32_t bufsz) {
  return call(Protocol::COMMAND_OPEN, Params::Open(name.c_str(), flags, bufsz));
}

BrokerResponse MessagingClient::create(const String& name, uint32_t flags) {
  // Overwriting or appending is decided by flags alone; the three -1 arguments are the same for
  // each file created here.
  return call(Protocol::COMMAND_CREATE, Params::Create(name.c_str(), flags, -1, -1, -1));
}

BrokerResponse MessagingClient::close_file(uint32_t fd) {
  return call(Protocol::COMMAND_CLOSE, Params::Close(fd));
}

BrokerResponse MessagingClient::read(uint32_t fd, uint32_t amount) {
  return call(Protocol::COMMAND_READ, Params::Read(fd, amount));
}

BrokerResponse MessagingClient::pread(uint32_t fd, uint64_t offset, uint32_t amount) {
  return call(Protocol::COMMAND_PREAD, Params::Pread(fd, offset, amount, false));
}

BrokerResponse MessagingClient::append(uint32_t fd, const std::string& data, bool sync) {
  // The record announces the size and the data travels behind it as extra bytes: for "hello" it
  // says 5 and five raw bytes follow. The size is narrowed to 32 bits, so data has to stay below 4
  // GiB.
  return call(Protocol::COMMAND_APPEND,
              Params::Append(fd, static_cast<uint32_t>(data.size()), sync), data);
}

BrokerResponse MessagingClient::seek(uint32_t fd, uint64_t offset) {
  return call(Protocol::COMMAND_SEEK, Params::Seek(fd, offset));
}

BrokerResponse MessagingClient::flush(uint32_t fd) {
  return call(Protocol::COMMAND_FLUSH, Params::Flush(fd));
}

BrokerResponse MessagingClient::remove(const String& name) {
  return call(Protocol::COMMAND_REMOVE, Params::Remove(name.c_str()));
}

BrokerResponse MessagingClient::length(const String& name, bool accurate) {
  return call(Protocol::COMMAND_LENGTH, Params::Length(name.c_str(), accurate));
}

BrokerResponse MessagingClient::mkdirs(const String& name) {
  return call(Protocol::COMMAND_MKDIRS, Params::Mkdirs(name.c_str()));
}

BrokerResponse MessagingClient::rmdir(const String& name) {
  return call(Protocol::COMMAND_RMDIR, Params::Rmdir(name.c_str()));
}

BrokerResponse MessagingClient::readdir(const String& name) {
  return call(Protocol::COMMAND_READDIR, Params::Readdir(name.c_str()));
}

BrokerResponse MessagingClient::exists(const String& name) {
  return call(Protocol::COMMAND_EXISTS, Params::Exists(name.c_str()));
}

BrokerResponse MessagingClient::rename(const String& from, const String& to) {
  return call(Protocol::COMMAND_RENAME, Params::Rename(from.c_str(), to.c_str()));
}

BrokerResponse MessagingClient::status() {
  // The request has no record, so an explicit empty vector selects the overload that takes raw
  // bytes.
  return call(Protocol::COMMAND_STATUS, std::vector<uint8_t>());
}

BrokerResponse MessagingClient::debug(int32_t command, const std::string& parameters) {
  // The record holds the command alone; the parameters follow it as raw bytes.
  return call(Protocol::COMMAND_DEBUG, Params::Debug(command), parameters);
}

PendingResponsePtr MessagingClient::send_shutdown(const std::vector<uint8_t>& flags) {
  // The flag bytes are the whole payload, without a record, so a test can send any number of them,
  // even none. It does not wait here, which lets the caller watch for the answer, the disconnect
  // or both.
  return send(Protocol::COMMAND_SHUTDOWN, flags);
}

} // namespace Cindral::FsBroker::Test
