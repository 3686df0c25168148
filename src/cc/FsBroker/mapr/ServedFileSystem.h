#pragma once

#include "Common/Properties.h"
#include "Common/String.h"

#include <cstdint>

namespace Cindral::FsBroker {

/// What the broker serves, as its options choose it. The cluster client is named by
/// "DfsBroker.Hdfs.NameNode.Host" and "DfsBroker.Hdfs.NameNode.Port". With the local cluster
/// client, whose name node is a directory, "root" (key "FsBroker.Local.Root") chooses the
/// directory instead when the name node is left at its default; a relative root is taken from
/// the data directory ("Cindral.DataDirectory", by default the installation directory). A root
/// that is given and not used is named in a one-line notice.
class ServedFileSystem {
public:
  /// True when the program links the local cluster client.
  static constexpr bool LOCAL_CLIENT = CINDRAL_HDFS_LOCAL_DIRECTORY != 0;

  /// Chooses from `props`, whose aliases are synchronised. `local_client`: the cluster client
  /// is the local one.
  ServedFileSystem(const Properties& props, bool local_client);

  /// What the cluster client connects to: with the local client the absolute path of the
  /// directory (its default spelt out), else the name node's host and port.
  const String& host() const { return m_host; }
  uint16_t port() const { return m_port; }

  /// "the directory DIR" or "the cluster HOST:PORT".
  String description() const;

  /// Which option chooses what is served, when a root was given and is not used; else empty.
  const String& notice() const { return m_notice; }

private:
  bool m_local_client;
  String m_host;
  uint16_t m_port;
  String m_notice;
};

} // namespace Cindral::FsBroker
