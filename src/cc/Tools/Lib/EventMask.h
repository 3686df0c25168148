#pragma once

#include <cstdint>

namespace Sorvane {

/// Bits of a lock-service event mask: the kinds of event a handle is notified of.
enum {
  EVENT_MASK_ATTR_SET = 0x0001,
  EVENT_MASK_ATTR_DEL = 0x0002,
  EVENT_MASK_CHILD_NODE_ADDED = 0x0004,
  EVENT_MASK_CHILD_NODE_REMOVED = 0x0008,
  EVENT_MASK_LOCK_ACQUIRED = 0x0010,
  EVENT_MASK_LOCK_RELEASED = 0x0020,
  EVENT_MASK_LOCK_GRANTED = 0x0040
};

/// The name of the single event-mask bit equal to @p mask, or "UNKNOWN" for any other value
/// (zero and combinations of bits included). The text is constant and must not be freed.
const char* EventMaskToString(uint32_t mask);

} // namespace Sorvane
