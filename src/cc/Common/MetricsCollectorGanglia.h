#pragma once

#include "Common/MetricsCollector.h"
#include "Common/Mutex.h"
#include "Common/String.h"

#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <unordered_map>

namespace Cindral {

class Properties;

/// Publishes a component's figures to the local monitoring agent: keeps
/// the latest value of every name, and sends them all in one UDP datagram
/// to "localhost" at "Cindral.Metrics.Ganglia.Port" on publish():
///
///   { "cn.<component>.<name>": "<text>", "cn.<component>.<name>": <%d>, ... }
///
/// text values first, then integers, then reals ("%f"); "{  }" when empty.
/// A name given values of two kinds is sent once for each kind. Nothing is
/// sent while "Cindral.Metrics.Ganglia.Disable" is true.
class MetricsCollectorGanglia final : public MetricsCollector {
public:
  /// Reads the port and the switch from `props` (CONFIG_GET_ERROR when
  /// missing or mistyped) and opens the socket, bound to any local port.
  MetricsCollectorGanglia(const String& component, boost::intrusive_ptr<Properties>& props);

  /// Closes the socket.
  ~MetricsCollectorGanglia();

  MetricsCollectorGanglia(const MetricsCollectorGanglia&) = delete;
  MetricsCollectorGanglia& operator=(const MetricsCollectorGanglia&) = delete;

  void update(const String& name, const String& value) override;
  void update(const String& name, int16_t value) override;
  void update(const String& name, int32_t value) override;
  void update(const String& name, float value) override;
  void update(const String& name, double value) override;

  /// Sends every value; connects to the agent first when not yet connected.
  /// Throws COMM_CONNECT_ERROR or COMM_SEND_ERROR; the values stay for the
  /// next publication.
  void publish() override;

private:
  /// Connects the socket to the agent. Throws COMM_CONNECT_ERROR.
  void connect();

  /// Keeps `value` as the latest of `name` in the map of its kind.
  template <typename Map, typename Value>
  void store(Map& values, const String& name, const Value& value);

  Mutex m_mutex;
  String m_prefix;
  uint16_t m_port;
  int m_sock;
  String m_message;
  std::unordered_map<String, String> m_values_string;
  std::unordered_map<String, int32_t> m_values_int;
  std::unordered_map<String, double> m_values_double;
  bool m_connected{false};
  bool m_disabled{false};
};

} // namespace Cindral
