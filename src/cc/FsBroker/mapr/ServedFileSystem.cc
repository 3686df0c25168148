#include "FsBroker/mapr/ServedFileSystem.h"

#include "Common/System.h"

#include <filesystem>

namespace Cindral::FsBroker {

namespace {

const char* const ROOT = "root";
const char* const NAME_NODE_HOST = "DfsBroker.Hdfs.NameNode.Host";
const char* const NAME_NODE_PORT = "DfsBroker.Hdfs.NameNode.Port";

bool given(const Properties& props, const char* name) {
  return props.has(name) && !props.defaulted(name);
}

/// `path` made absolute against `base` (and `base` against the working directory), in its
/// shortest spelling.
String absolute_directory(const std::filesystem::path& base, const std::filesystem::path& path) {
  std::filesystem::path full = std::filesystem::absolute(base / path).lexically_normal();
  if (full.has_relative_path() && !full.has_filename())
    full = full.parent_path();
  return full.string();
}

/// The directory the local client serves for a name-node setting: "default" is fs/local of the
/// working directory, a file:// URI names its path; anything else is taken as it stands.
String local_directory(const String& host) {
  if (host == "default")
    return absolute_directory(std::filesystem::current_path(), "fs/local");
  if (host.starts_with("file://"))
    return host.substr(7);
  return host;
}

} // namespace

ServedFileSystem::ServedFileSystem(const Properties& props, bool local_client)
    : m_local_client(local_client), m_host(props.get<String>(NAME_NODE_HOST)),
      m_port(props.get<uint16_t>(NAME_NODE_PORT)) {
  bool root_given = given(props, ROOT);
  if (m_local_client && root_given && !given(props, NAME_NODE_HOST)) {
    m_host = absolute_directory(props.get<String>("Cindral.DataDirectory", System::install_dir),
                                props.get<String>(ROOT));
    return;
  }
  if (m_local_client)
    m_host = local_directory(m_host);
  if (!root_given)
    return;
  String root = props.get<String>(ROOT);
  if (m_local_client)
    m_notice = format("root %s is not used: %s (%s) chooses the directory served when both are "
                      "given",
                      root.c_str(), NAME_NODE_HOST, m_host.c_str());
  else
    m_notice = format("root %s is not used: with a cluster client library, %s and %s choose the "
                      "cluster served",
                      root.c_str(), NAME_NODE_HOST, NAME_NODE_PORT);
}

String ServedFileSystem::description() const {
  if (m_local_client)
    return "the directory " + m_host;
  return format("the cluster %s:%u", m_host.c_str(), static_cast<unsigned>(m_port));
}

} // namespace Cindral::FsBroker
