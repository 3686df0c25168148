/*
 * Runs a broker program as a child process and observes it from outside. start() assembles the
 * options, spawn() forks and executes, and wait_listening() polls until the child has a listening
 * port. The child's state lives in m_pid and m_status: running() and kill() reap it, set m_pid to
 * -1 and keep the wait status, which later calls rely on. The remaining methods read the log file
 * and /proc, the latter for the current m_pid.
 */
#include "FsBroker/tests/support/BrokerProcess.h"

#include "FsBroker/tests/support/Eventually.h"
#include "FsBroker/tests/support/ProcessFiles.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Cindral::FsBroker::Test {

std::string broker_program() {
  return CINDRAL_BROKER_PROGRAM;
}

std::string faulty_broker_program() {
  return CINDRAL_FAULTY_BROKER_PROGRAM;
}

std::string linked_hdfs_conventions() {
  return CINDRAL_HDFS_CONVENTIONS;
}

// The root and an empty configuration file exist before any start, since the standard options name
// both.
BrokerProcess::BrokerProcess(std::string program) : m_program(std::move(program)) {
  std::filesystem::create_directory(root());
  write_config("");
}

BrokerProcess::~BrokerProcess() {
  if (m_pid > 0)
    kill(SIGKILL);
}

void BrokerProcess::write_config(const std::string& text) const {
  std::ofstream(config_file(), std::ios::trunc) << text;
}

// Port 0 lets the system pick a free port, so brokers of parallel tests do not collide;
// wait_listening() finds out which one it was.
std::vector<std::string> BrokerProcess::standard_options() const {
  return {"--port=0", "--DfsBroker.Hdfs.NameNode.Host=" + root(), "--config=" + config_file(),
          "--pidfile=" + pid_file()};
}

void BrokerProcess::set_env(const std::string& name, const std::string& value) {
  m_env.push_back(name + "=" + value);
}

void BrokerProcess::spawn(const std::vector<std::string>& options) {
  if (m_program.empty())
    throw std::runtime_error("this build has no such broker program");
  // Arguments and environment are built completely before the fork, because allocating memory in
  // the child is not async-signal-safe.
  std::vector<std::string> args = {m_program};
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The test's own settings come before the inherited ones, so a lookup that takes the first
  // match, as getenv() does in glibc, finds them.
  std::vector<std::string> env_strings(m_env);
  for (char** e = environ; *e; ++e)
    env_strings.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& entry : env_strings)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  // Appending keeps the output of earlier runs when the same object starts its program again.
  int log_fd = open(log_file().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0)
    throw std::runtime_error("cannot open " + log_file() + ": " + strerror(errno));
  m_port = 0;
  pid_t parent = getpid();
  m_pid = fork();
  if (m_pid == 0) {
    // Only async-signal-safe calls until exec. The child dies with the test process, so that
    // no broker outlives a test that crashed or was killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl() took effect, no death signal would come; the changed
    // parent id reveals that.
    if (getppid() != parent)
      _exit(127);
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    // The duplicates do not inherit close-on-exec, so output still reaches the log after execve()
    // while log_fd itself is closed.
    dup2(log_fd, 1);
    dup2(log_fd, 2);
    execve(m_program.c_str(), argv.data(), envp.data());
    // Reached only when execve() failed; the parent then sees a child that ended with code 127.
    _exit(127);
  }
  int error = errno;
  close(log_fd);
  if (m_pid < 0)
    throw std::runtime_error("cannot start " + m_program + ": " + strerror(error));
}

void BrokerProcess::start(const std::vector<std::string>& extra, bool publish_metrics) {
  std::vector<std::string> options = standard_options();
  if (!publish_metrics)
    options.push_back("--Cindral.Metrics.Ganglia.Disable=true");
  options.insert(options.end(), extra.begin(), extra.end());
  spawn(options);
  wait_listening();
}

// Throws with the log's tail if the child ends or the time runs out. On a time-out the child is
// killed first, so none is left running behind the exception.
uint16_t BrokerProcess::wait_listening(int timeout_ms) {
  bool ended = false;
  eventually(
      [&] {
        // Checked on each try, so a broker that fails at start-up is reported at once instead of
        // after the full time-out.
        if (!running()) {
          ended = true;
          return true;
        }
        m_port = listening_port(m_pid);
        return m_port != 0;
      },
      timeout_ms);
  if (m_port == 0) {
    if (!ended)
      kill(SIGKILL);
    throw std::runtime_error(std::string("the broker ") +
                             (ended ? "ended at start-up" : "did not listen in time") + ":\n" +
                             log_tail());
  }
  return m_port;
}

// Returns the raw wait status, to be taken apart with WIFEXITED and its relatives, or -1 if the
// child is still running.
int BrokerProcess::wait_exit(int timeout_ms) {
  eventually([&] { return !running(); }, timeout_ms);
  return m_pid > 0 ? -1 : m_status;
}

// Sends the signal and then waits without a time limit, so `sig` has to be one that ends the
// process. For a child already reaped it sends nothing and returns the stored status, as the
// process id may belong to another process by then.
int BrokerProcess::kill(int sig) {
  if (m_pid <= 0)
    return m_status;
  ::kill(m_pid, sig);
  while (waitpid(m_pid, &m_status, 0) < 0 && errno == EINTR) {
  }
  m_pid = -1;
  return m_status;
}

// Not a mere query: it reaps a child that has ended and records its status.
bool BrokerProcess::running() {
  if (m_pid <= 0)
    return false;
  if (waitpid(m_pid, &m_status, WNOHANG) == m_pid) {
    m_pid = -1;
    return false;
  }
  return true;
}

std::string BrokerProcess::log() const {
  std::ifstream in(log_file(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string BrokerProcess::log_tail(size_t bytes) const {
  std::string all = log();
  return all.size() > bytes ? all.substr(all.size() - bytes) : all;
}

// Reads the whole log on every try, so text written before the call, even by an earlier run, also
// matches.
bool BrokerProcess::wait_for_log(const std::string& text, int timeout_ms) const {
  return eventually([&] { return log().find(text) != std::string::npos; }, timeout_ms);
}

size_t BrokerProcess::descriptor_count() const {
  return descriptor_targets(m_pid).size();
}

bool BrokerProcess::holds_open(const std::string& name) const {
  std::error_code ec;
  // Resolves symbolic links in the path for the comparison with the descriptors' targets; the weak
  // form also accepts a file that does not exist.
  auto wanted = std::filesystem::weakly_canonical(root() + "/" + name, ec);
  for (auto& target : descriptor_targets(m_pid))
    if (target == wanted.string())
      return true;
  return false;
}

std::vector<std::string> BrokerProcess::open_files_below_root() const {
  std::vector<std::string> files;
  // The closing slash keeps a sibling out: without it, root /tmp/a would also match /tmp/ab/file.
  std::string below = std::filesystem::canonical(root()).string() + "/";
  for (auto& target : descriptor_targets(m_pid)) {
    struct stat st;
    if (target.compare(0, below.size(), below) == 0 && ::stat(target.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
      files.push_back(target);
  }
  return files;
}

// Linux lists one directory per thread here. An error ends the count, so a process that is gone
// gives 0.
size_t BrokerProcess::thread_count() const {
  size_t count = 0;
  std::error_code ec;
  for (auto it =
           std::filesystem::directory_iterator("/proc/" + std::to_string(m_pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++count;
  return count;
}

} // namespace Cindral::FsBroker::Test
