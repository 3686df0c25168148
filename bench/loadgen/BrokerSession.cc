/*
 * Sends broker requests through the slots of a `Connection` and takes in their answers. `send`
 * encodes a request into a free slot and queues it, `receive` matches the next answer to its slot
 * by id and frees it, and `call` does one after the other. `call` returns whichever answer comes
 * next, so it needs a connection with nothing else in flight; the named operations all go through
 * it.
 */
#include "BrokerSession.h"

#include "FsBroker/Lib/Protocol.h"
#include "FsBroker/Lib/Request/Parameters/Close.h"
#include "FsBroker/Lib/Request/Parameters/Create.h"
#include "FsBroker/Lib/Request/Parameters/Length.h"
#include "FsBroker/Lib/Request/Parameters/Mkdirs.h"
#include "FsBroker/Lib/Request/Parameters/Open.h"
#include "FsBroker/Lib/Request/Parameters/Remove.h"

#include <stdexcept>

namespace Cindral::FsBroker::LoadGen {

namespace {

using Lib::Protocol;
namespace Req = Lib::Request::Parameters;

/// The create flag that replaces an existing file.
constexpr uint32_t CREATE_OVERWRITE = 2;

} // namespace

Connection::Slot& BrokerSession::send(uint64_t command, const Serializable& record, uint32_t tag,
                                      uint64_t now_ns, uint32_t gid, const void* data,
                                      size_t data_length) {
  // Checked before a slot is acquired, so that this failure leaves no slot taken.
  if (BrokerCodec::encoded_length(record) > m_connection.prefix_bytes())
    throw std::runtime_error("request record too long for its slot");
  Connection::Slot* slot = m_connection.acquire();
  if (!slot)
    throw std::runtime_error("every request slot of the connection is in flight");
  // The slot's id travels in the header and comes back in the answer, which is how `receive` finds
  // the slot again.
  size_t length = BrokerCodec::encode(slot->prefix, command, slot->id, gid, record, data_length);
  slot->tag = tag;
  slot->sent_ns = now_ns;
  // The data is queued straight after the prefix, because the header has already announced it as
  // part of this message.
  m_connection.send(slot->prefix, length);
  if (data_length > 0)
    m_connection.send(data, data_length);
  return *slot;
}

Answer BrokerSession::receive() {
  // Throws for an error answer, so the lines below see successful ones only.
  Answer answer = m_connection.await_answer(m_codec, TIMEOUT_MS);
  Connection::Slot* slot = m_connection.find(answer.id);
  if (!slot)
    throw std::runtime_error("an answer to no request in flight");
  m_connection.release(*slot);
  return answer;
}

Answer BrokerSession::call(uint64_t command, const Serializable& record, uint32_t gid,
                           const void* data, size_t data_length) {
  send(command, record, 0, 0, gid, data, data_length);
  return receive();
}

int32_t BrokerSession::open(const std::string& path) {
  // The descriptor arrives as 32 unsigned bits in a 64-bit value; the cast restores its sign.
  return static_cast<int32_t>(call(Protocol::COMMAND_OPEN, Req::Open(path.c_str(), 0, 0)).value);
}

int32_t BrokerSession::create(const std::string& path, uint32_t gid) {
  Req::Create record(path.c_str(), CREATE_OVERWRITE, 0, 0, 0);
  return static_cast<int32_t>(call(Protocol::COMMAND_CREATE, record, gid).value);
}

void BrokerSession::close(int32_t fd, uint32_t gid) {
  call(Protocol::COMMAND_CLOSE, Req::Close(static_cast<uint32_t>(fd)), gid);
}

void BrokerSession::remove(const std::string& path, uint32_t gid) {
  call(Protocol::COMMAND_REMOVE, Req::Remove(path.c_str()), gid);
}

void BrokerSession::mkdirs(const std::string& path) {
  call(Protocol::COMMAND_MKDIRS, Req::Mkdirs(path.c_str()));
}

uint64_t BrokerSession::length(const std::string& path) {
  return call(Protocol::COMMAND_LENGTH, Req::Length(path.c_str(), false)).value;
}

} // namespace Cindral::FsBroker::LoadGen
