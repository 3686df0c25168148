/*
 * Manages the memory an event owns and describes the event for logs. A short proxy name is kept
 * inside the object and a long one on the heap. The destructor gives back the payload and the heap
 * name.
 */
#include "AsyncComm/Event.h"

#include "AsyncComm/PayloadBuffer.h"

#include "Common/Error.h"
#include "Common/String.h"

#include <cstdlib>
#include <cstring>

namespace Cindral {

namespace {

const char* type_name(int32_t type) {
  switch (type) {
  case Event::CONNECTION_ESTABLISHED:
    return "CONNECTION_ESTABLISHED";
  case Event::DISCONNECT:
    return "DISCONNECT";
  case Event::MESSAGE:
    return "MESSAGE";
  case Event::ERROR:
    return "ERROR";
  case Event::TIMER:
    return "TIMER";
  }
  return "UNKNOWN";
}

} // namespace

Event::~Event() {
  // The aligned flag and the mapped length travel with the pointer, so whoever sets the payload
  // must set them to match.
  PayloadBuffer::release(payload, payload_aligned, payload_mapped);
  payload = nullptr;
  delete[] m_proxy_heap;
}

void Event::set_proxy(const char* name) {
  // The old copy is freed before the new name is read, so name must not point at this event's own
  // proxy.
  delete[] m_proxy_heap;
  m_proxy_heap = nullptr;
  proxy = nullptr;
  if (name == nullptr || *name == 0)
    return;
  size_t len = strlen(name);
  char* copy = m_proxy_inline;
  // The terminator needs a byte too: of the 32 inline bytes a name of 31 characters uses all,
  // while one of 32 gets a heap array of 33.
  if (len >= PROXY_INLINE_SIZE)
    copy = m_proxy_heap = new char[len + 1];
  memcpy(copy, name, len + 1);
  proxy = copy;
}

String Event::to_str() const {
  String str = "Event: type=";
  str += type_name(type);
  if (type == MESSAGE)
    str += format(" version=%d total_len=%d header_len=%d header_checksum=%d flags=%d id=%d gid=%d"
                  " timeout_ms=%d payload_checksum=%d command=%d",
                  (int)header.version, (int)header.total_len, (int)header.header_len,
                  (int)header.header_checksum, (int)header.flags, (int)header.id, (int)header.gid,
                  (int)header.timeout_ms, (int)header.payload_checksum, (int)header.command);
  if (error != 0) {
    str += " \"";
    str += Error::get_text(error);
    str += "\"";
  }
  if (type != TIMER) {
    str += " from=";
    str += InetAddr::format(addr, ':');
  }
  return str;
}

} // namespace Cindral
