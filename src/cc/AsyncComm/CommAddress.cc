/*
 * Picks the text form of a peer address by its type tag.
 */
#include "AsyncComm/CommAddress.h"

namespace Cindral {

String CommAddress::to_str() const {
  if (type == PROXY)
    return proxy;
  if (type == INET)
    return InetAddr::format(inet, ':');
  return "[NULL]";
}

} // namespace Cindral
