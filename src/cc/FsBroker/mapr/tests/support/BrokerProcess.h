#pragma once

#include "FsBroker/tests/support/ProcessFiles.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Cindral::FsBroker::EndToEnd {

/// The broker programs of the build tree.
inline std::string broker_program() {
  return std::string(CINDRAL_BINARY_DIR) + "/bin/fsbroker-mapr";
}

/// The same program over the fault-injecting cluster client.
inline std::string faulty_broker_program() {
  return std::string(CINDRAL_BINARY_DIR) + "/bin/fsbroker-mapr-faulty";
}

/// Polls `done` every few milliseconds until it holds or `timeout_ms` has passed. Only for
/// conditions of another process, which no latch of ours can signal.
template <typename Pred>
bool eventually(Pred done, int timeout_ms = 20000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (done())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

/// The broker program run as a child process in a temporary directory of its own. The directory
/// holds the cluster root ("root"), an empty configuration file, the pid file's place and the
/// log that takes the child's standard output and error; it goes with the object, and a child
/// still running is killed and reaped first.
class BrokerProcess {
public:
  explicit BrokerProcess(std::string program = broker_program()) : m_program(std::move(program)) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fsbroker-e2e-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
      throw std::runtime_error("mkdtemp " + pattern + ": " + strerror(errno));
    m_dir = name.data();
    std::filesystem::create_directory(root());
    write_config("");
  }

  BrokerProcess(const BrokerProcess&) = delete;
  BrokerProcess& operator=(const BrokerProcess&) = delete;

  ~BrokerProcess() {
    if (m_pid > 0)
      kill(SIGKILL);
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }

  const std::string& dir() const { return m_dir; }
  std::string root() const { return m_dir + "/root"; }
  std::string config_file() const { return m_dir + "/broker.cfg"; }
  std::string pid_file() const { return m_dir + "/broker.pid"; }
  std::string log_file() const { return m_dir + "/broker.log"; }

  /// Replaces the configuration file's text.
  void write_config(const std::string& text) const {
    std::ofstream(config_file(), std::ios::trunc) << text;
  }

  /// The options of an ordinary test run: a port of the system's choosing, the temporary root,
  /// configuration file and pid file.
  std::vector<std::string> standard_options() const {
    return {"--port=0", "--DfsBroker.Hdfs.NameNode.Host=" + root(), "--config=" + config_file(),
            "--pidfile=" + pid_file()};
  }

  /// Sets an environment variable of the child (before `spawn`).
  void set_env(const std::string& name, const std::string& value) {
    m_env.push_back(name + "=" + value);
  }

  /// Starts the program with exactly `options` and returns at once.
  void spawn(const std::vector<std::string>& options) {
    std::vector<std::string> args = {m_program};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_strings(m_env);
    for (char** e = environ; *e; ++e)
      env_strings.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& entry : env_strings)
      envp.push_back(entry.data());
    envp.push_back(nullptr);

    int log_fd = open(log_file().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log_fd < 0)
      throw std::runtime_error("cannot open " + log_file() + ": " + strerror(errno));
    pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
      // Only async-signal-safe calls until exec. The child dies with the test process, so that
      // no broker outlives a test that crashed or was killed.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent)
        _exit(127);
      int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, 0);
      dup2(log_fd, 1);
      dup2(log_fd, 2);
      execve(m_program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    int error = errno;
    close(log_fd);
    if (m_pid < 0)
      throw std::runtime_error("cannot start " + m_program + ": " + strerror(error));
  }

  /// Starts the program with the standard options followed by `extra`, and waits until it
  /// listens. Throws when it ends or does not listen in time (the log's text is in the message).
  /// Metrics datagrams are off unless `publish_metrics`.
  void start(const std::vector<std::string>& extra = {}, bool publish_metrics = false) {
    std::vector<std::string> options = standard_options();
    if (!publish_metrics)
      options.push_back("--Cindral.Metrics.Ganglia.Disable=true");
    options.insert(options.end(), extra.begin(), extra.end());
    spawn(options);
    wait_listening();
  }

  /// Waits until the child listens and returns its port.
  uint16_t wait_listening(int timeout_ms = 20000) {
    bool ended = false;
    eventually(
        [&] {
          if (!running()) {
            ended = true;
            return true;
          }
          m_port = find_listening_port();
          return m_port != 0;
        },
        timeout_ms);
    if (m_port == 0) {
      if (!ended)
        kill(SIGKILL);
      throw std::runtime_error(std::string("the broker ") +
                               (ended ? "ended at start-up" : "did not listen in time") + ":\n" +
                               log());
    }
    return m_port;
  }

  /// Waits for the child to end by itself; returns its wait status, or -1 at the deadline.
  int wait_exit(int timeout_ms = 20000) {
    eventually([&] { return !running(); }, timeout_ms);
    return m_pid > 0 ? -1 : m_status;
  }

  /// Sends a signal, waits for the end and returns the wait status.
  int kill(int sig) {
    if (m_pid <= 0)
      return m_status;
    ::kill(m_pid, sig);
    while (waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    return m_status;
  }

  /// True while the child runs; reaps it (keeping its status) once it has ended.
  bool running() {
    if (m_pid <= 0)
      return false;
    if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
      m_pid = -1;
      return false;
    }
    return true;
  }

  pid_t pid() const { return m_pid; }
  uint16_t port() const { return m_port; }

  /// The whole log so far.
  std::string log() const {
    std::ifstream in(log_file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  /// Waits until the log holds `text`.
  bool wait_for_log(const std::string& text, int timeout_ms = 20000) const {
    return eventually([&] { return log().find(text) != std::string::npos; }, timeout_ms);
  }

  /// True when the child holds the file `name` (a path under the root) open.
  bool holds_open(const std::string& name) const {
    std::error_code ec;
    auto wanted = std::filesystem::weakly_canonical(root() + "/" + name, ec);
    for (auto& target : descriptor_targets())
      if (target == wanted.string())
        return true;
    return false;
  }

  /// The number of threads of the child.
  size_t thread_count() const {
    size_t count = 0;
    std::error_code ec;
    for (auto it =
             std::filesystem::directory_iterator("/proc/" + std::to_string(m_pid) + "/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
      ++count;
    return count;
  }

private:
  /// The files and sockets the child holds open.
  std::vector<std::string> descriptor_targets() const { return Test::descriptor_targets(m_pid); }

  /// The port of a listening TCP socket the child holds, or 0.
  uint16_t find_listening_port() const { return Test::listening_port(m_pid); }

  std::string m_program;
  std::string m_dir;
  std::vector<std::string> m_env;
  pid_t m_pid{-1};
  int m_status{0};
  uint16_t m_port{0};
};

} // namespace Cindral::FsBroker::EndToEnd
