/*
 * Gathers named figures in three maps, one for each kind of value, and sends them as one text
 * datagram. The update() overloads go through store(), which adds the prefix; publish() builds the
 * message and connects the socket if that is still to be done. One mutex covers the maps, the
 * message buffer and the connection flag. The maps are not emptied after sending, so a name
 * without a new value goes out again with its old one.
 */
#include "Common/MetricsCollectorGanglia.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/InetAddr.h"
#include "Common/Logger.h"
#include "Common/Properties.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Cindral {

MetricsCollectorGanglia::MetricsCollectorGanglia(const String& component,
                                                 boost::intrusive_ptr<Properties>& props) {
  // The properties are read before the socket is opened: if get() throws, the destructor will not
  // run, and there is no descriptor to close yet.
  m_port = props->get<uint16_t>("Cindral.Metrics.Ganglia.Port");
  m_disabled = props->get<bool>("Cindral.Metrics.Ganglia.Disable");
  m_prefix = "cn." + component + ".";

  m_sock = socket(AF_INET, SOCK_DGRAM, 0);
  if (m_sock < 0)
    CINDRAL_FATALF("socket(AF_INET, SOCK_DGRAM, 0) failure - %s", strerror(errno));

  // Low delay and a high priority; neither is needed, so failures pass.
  int opt = IPTOS_LOWDELAY;
  (void)setsockopt(m_sock, IPPROTO_IP, IP_TOS, &opt, sizeof(opt));
  opt = 16;
  (void)setsockopt(m_sock, SOL_SOCKET, SO_PRIORITY, &opt, sizeof(opt));

  InetAddr addr(INADDR_ANY, 0);
  if (bind(m_sock, (const sockaddr*)&addr, sizeof(sockaddr_in)) < 0)
    CINDRAL_FATALF("bind(%s) failure - %s", InetAddr::format(addr).c_str(), strerror(errno));
}

MetricsCollectorGanglia::~MetricsCollectorGanglia() {
  if (m_sock >= 0)
    ::close(m_sock);
}

// Replaces any earlier value of the name. An int16_t widens to int32_t and a float to double here,
// both without loss.
template <typename Map, typename Value>
void MetricsCollectorGanglia::store(Map& values, const String& name, const Value& value) {
  Mutex::scoped_lock lock(m_mutex);
  values[m_prefix + name] = value;
}

void MetricsCollectorGanglia::update(const String& name, const String& value) {
  store(m_values_string, name, value);
}

void MetricsCollectorGanglia::update(const String& name, int16_t value) {
  store(m_values_int, name, value);
}

void MetricsCollectorGanglia::update(const String& name, int32_t value) {
  store(m_values_int, name, value);
}

void MetricsCollectorGanglia::update(const String& name, float value) {
  store(m_values_double, name, value);
}

void MetricsCollectorGanglia::update(const String& name, double value) {
  store(m_values_double, name, value);
}

void MetricsCollectorGanglia::publish() {
  // Held while connecting and sending too, so an update() from another thread waits until the
  // datagram has been handed over.
  Mutex::scoped_lock lock(m_mutex);
  // Updates are still stored while publishing is off; only the connecting and sending are skipped.
  if (m_disabled)
    return;
  if (!m_connected)
    connect();

  m_message.clear();
  m_message += "{ ";
  // Shared by the three loops, so a comma also falls between one map and the next: a text "a" and
  // an integer 5 give { "cn.x.s": "a", "cn.x.n": 5 }.
  bool first = true;
  auto separate = [&] {
    if (!first)
      m_message += ", ";
    first = false;
  };
  for (const auto& [name, value] : m_values_string) {
    separate();
    m_message += "\"" + name + "\": \"" + value + "\"";
  }
  for (const auto& [name, value] : m_values_int) {
    separate();
    m_message += "\"" + name + "\": " + format("%d", value);
  }
  for (const auto& [name, value] : m_values_double) {
    separate();
    m_message += "\"" + name + "\": " + format("%f", value);
  }
  m_message += " }";

  // On a connected UDP socket this can report the refusal of an earlier datagram. m_connected
  // stays true after a failure, so the next publish() sends again without reconnecting.
  if (::send(m_sock, m_message.data(), m_message.size(), 0) < 0)
    CINDRAL_THROW(Error::COMM_SEND_ERROR, strerror(errno));
}

void MetricsCollectorGanglia::connect() {
  InetAddr addr("localhost", m_port);
  // For UDP this only fixes the peer address and exchanges no packets, so success does not show
  // that an agent is listening.
  if (::connect(m_sock, (const sockaddr*)&addr, sizeof(sockaddr_in)) < 0) {
    m_connected = false;
    CINDRAL_THROW(Error::COMM_CONNECT_ERROR, strerror(errno));
  }
  m_connected = true;
}

} // namespace Cindral
