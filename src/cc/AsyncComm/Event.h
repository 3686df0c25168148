#pragma once

#include "AsyncComm/CommHeader.h"
#include "AsyncComm/MemoryHold.h"
#include "Common/InetAddr.h"
#include "Common/String.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>

namespace Cindral {

/// What the messaging layer delivers to a dispatch handler: a connection event, a message, an
/// error or a timer. The event owns its payload and its copy of the proxy name.
class Event {
public:
  enum Type { CONNECTION_ESTABLISHED, DISCONNECT, MESSAGE, ERROR, TIMER };

  Event(Type ct, const InetAddr& a, int err = 0) : type(ct), addr(a), error(err) {}
  ~Event();

  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  /// Copies the proxy name; an empty or null name leaves `proxy` null.
  void set_proxy(const char* name);

  /// One line describing the event, for logs.
  String to_str() const;

  int32_t type;
  InetAddr addr;
  const char* proxy = nullptr;

private:
  static constexpr size_t PROXY_INLINE_SIZE = 32;
  char* m_proxy_heap = nullptr;
  char m_proxy_inline[PROXY_INLINE_SIZE];

public:
  InetAddr local_addr;
  int32_t error;
  CommHeader header;
  const uint8_t* payload = nullptr;
  size_t payload_len = 0;
  bool payload_aligned = false;
  /// Nonzero when the payload is a mapping of its own, of this length (a large message).
  size_t payload_mapped = 0;
  uint64_t group_id = 0;
  time_t arrival_time = 0;
  /// Room of its connection that the event holds while it lives: the message's, and for a
  /// request, what its answer may take.
  MemoryHold hold;
  /// The most the answer to this request may hold (0 when its connection promised nothing, the
  /// answer being small): an answer that could be larger (a read) is to be cut to it.
  size_t answer_room = 0;
};

typedef std::shared_ptr<Event> EventPtr;

} // namespace Cindral
