#pragma once

#include "FsBroker/tests/support/TempDir.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace Cindral::FsBroker::Test {

/// The broker program of the build tree.
std::string broker_program();

/// The same program over the fault-injecting cluster client.
std::string faulty_broker_program();

/// The conventions of the cluster client the programs link, where libhdfs implementations
/// differ: "vendor" (the local library's) or "apache".
std::string linked_hdfs_conventions();

/// The broker program run as a child process in a temporary directory of its own. The directory
/// holds the cluster root ("root"), an empty configuration file, the pid file's place and the
/// log that takes the child's standard output and error; it goes with the object, and a child
/// still running is killed and reaped first. The child listens on a port of its own choosing,
/// found through /proc once it listens. It may be started again over the same root after it
/// ended.
class BrokerProcess {
public:
  explicit BrokerProcess(std::string program = broker_program());
  BrokerProcess(const BrokerProcess&) = delete;
  BrokerProcess& operator=(const BrokerProcess&) = delete;
  ~BrokerProcess();

  const std::string& dir() const { return m_dir.path(); }
  std::string root() const { return dir() + "/root"; }
  std::string config_file() const { return dir() + "/broker.cfg"; }
  std::string pid_file() const { return dir() + "/broker.pid"; }
  std::string log_file() const { return dir() + "/broker.log"; }

  /// Replaces the configuration file's text.
  void write_config(const std::string& text) const;

  /// The options of an ordinary test run: a port of the system's choosing, the temporary root,
  /// configuration file and pid file.
  std::vector<std::string> standard_options() const;

  /// Sets an environment variable of the child (before `spawn`).
  void set_env(const std::string& name, const std::string& value);

  /// Starts the program with exactly `options` and returns at once.
  void spawn(const std::vector<std::string>& options);

  /// Starts the program with the standard options followed by `extra`, and waits until it
  /// listens. Throws when it ends or does not listen in time (the log's text is in the message).
  /// Metrics datagrams are off unless `publish_metrics`.
  void start(const std::vector<std::string>& extra = {}, bool publish_metrics = false);

  /// Waits until the child listens and returns its port.
  uint16_t wait_listening(int timeout_ms = 20000);

  /// Waits for the child to end by itself; returns its wait status, or -1 at the deadline.
  int wait_exit(int timeout_ms = 20000);

  /// Sends a signal, waits for the end and returns the wait status.
  int kill(int sig);

  /// True while the child runs; reaps it (keeping its status) once it has ended.
  bool running();

  pid_t pid() const { return m_pid; }
  uint16_t port() const { return m_port; }

  /// The whole log so far, or its last `bytes`.
  std::string log() const;
  std::string log_tail(size_t bytes = 4000) const;

  /// Waits until the log holds `text`.
  bool wait_for_log(const std::string& text, int timeout_ms = 20000) const;

  /// The number of descriptors the child holds open.
  size_t descriptor_count() const;

  /// True when the child holds the file `name` (a path under the root) open.
  bool holds_open(const std::string& name) const;

  /// The host paths of the regular files below the root that the child holds open.
  std::vector<std::string> open_files_below_root() const;

  /// The number of threads of the child.
  size_t thread_count() const;

private:
  std::string m_program;
  TempDir m_dir{"fsbroker-test"};
  std::vector<std::string> m_env;
  pid_t m_pid{-1};
  int m_status{0};
  uint16_t m_port{0};
};

} // namespace Cindral::FsBroker::Test
