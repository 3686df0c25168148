#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Cindral::FsBroker::Test {

/// The broker program run as a child process: over a given root directory, listening on an
/// ephemeral port of its own choosing (found through /proc once it listens), its output in a
/// log file. The destructor kills a child that is still running.
class BrokerProcess {
public:
  /// `program` is the broker executable; `root` the directory the files live in; `log` the
  /// file that takes its standard output and error.
  BrokerProcess(std::string program, std::string root, std::string log);
  BrokerProcess(const BrokerProcess&) = delete;
  BrokerProcess& operator=(const BrokerProcess&) = delete;
  ~BrokerProcess();

  /// Extra command-line options, set before start().
  void add_option(const std::string& option) { m_options.push_back(option); }

  /// Starts the program and waits until it listens. Throws std::runtime_error when it does not
  /// within the time-out (the log's tail is in the message).
  void start(int timeout_ms = 20000);

  /// Sends a signal and waits for the child's end; returns its wait status.
  int kill(int sig);

  /// Waits for the child to end by itself; returns its wait status, or -1 at the deadline.
  int wait(int timeout_ms);

  /// True while the child runs.
  bool running();

  pid_t pid() const { return m_pid; }
  uint16_t port() const { return m_port; }

  /// The number of descriptors the child holds open.
  size_t descriptor_count() const;

  /// The paths of the regular files the child holds open.
  std::vector<std::string> open_files() const;

  /// The last lines of the log.
  std::string log_tail(size_t bytes = 4000) const;

private:
  /// The port of a listening TCP socket the child holds, or 0.
  uint16_t find_listening_port() const;

  std::string m_program;
  std::string m_root;
  std::string m_log;
  std::vector<std::string> m_options;
  pid_t m_pid{-1};
  uint16_t m_port{0};
};

} // namespace Cindral::FsBroker::Test
