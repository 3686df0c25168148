/*
 * Maps an event mask to a string literal by comparing the whole value, not by testing bits.
 */
#include "Tools/Lib/EventMask.h"

namespace Sorvane {

const char* EventMaskToString(uint32_t mask) {
  switch (mask) {
  case EVENT_MASK_ATTR_SET:
    return "EVENT_MASK_ATTR_SET";
  case EVENT_MASK_ATTR_DEL:
    return "EVENT_MASK_ATTR_DEL";
  case EVENT_MASK_CHILD_NODE_ADDED:
    return "EVENT_MASK_CHILD_NODE_ADDED";
  case EVENT_MASK_CHILD_NODE_REMOVED:
    return "EVENT_MASK_CHILD_NODE_REMOVED";
  case EVENT_MASK_LOCK_ACQUIRED:
    return "EVENT_MASK_LOCK_ACQUIRED";
  case EVENT_MASK_LOCK_RELEASED:
    return "EVENT_MASK_LOCK_RELEASED";
  case EVENT_MASK_LOCK_GRANTED:
    return "EVENT_MASK_LOCK_GRANTED";
  // Combined bits land here too: 0x0003 equals no case, although both of its bits have names.
  default:
    return "UNKNOWN";
  }
}

} // namespace Sorvane
