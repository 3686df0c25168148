/*
 * Prints an endpoint as text, for example "localhost:80" for that host and port 80.
 */
#include "Common/Endpoint.h"

#include <ostream>

namespace Cindral {

std::ostream& operator<<(std::ostream& out, const Endpoint& endpoint) {
  return out << endpoint.host << ":" << endpoint.port;
}

} // namespace Cindral
