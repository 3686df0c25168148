#include "FsBroker/tests/support/BrokerProcess.h"
#include "FsBroker/tests/support/ProcessFiles.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Cindral::FsBroker::Test {

BrokerProcess::BrokerProcess(std::string program, std::string root, std::string log)
    : m_program(std::move(program)), m_root(std::move(root)), m_log(std::move(log)) {}

BrokerProcess::~BrokerProcess() {
  if (m_pid > 0)
    kill(SIGKILL);
}

void BrokerProcess::start(int timeout_ms) {
  std::vector<std::string> args = {m_program, "--port=0",
                                   "--DfsBroker.Hdfs.NameNode.Host=" + m_root,
                                   "--Cindral.Metrics.Ganglia.Disable=true"};
  args.insert(args.end(), m_options.begin(), m_options.end());
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, m_log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  int error = posix_spawn(&m_pid, m_program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error) {
    m_pid = -1;
    throw std::runtime_error("cannot start " + m_program + ": " + strerror(error));
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!running())
      throw std::runtime_error("the broker ended at start-up:\n" + log_tail());
    m_port = find_listening_port();
    if (m_port)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(SIGKILL);
  throw std::runtime_error("the broker did not listen in time:\n" + log_tail());
}

int BrokerProcess::kill(int sig) {
  if (m_pid <= 0)
    return -1;
  ::kill(m_pid, sig);
  int status = 0;
  while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  m_pid = -1;
  m_port = 0;
  return status;
}

int BrokerProcess::wait(int timeout_ms) {
  if (m_pid <= 0)
    return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    int status = 0;
    pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
      m_pid = -1;
      m_port = 0;
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return -1;
}

bool BrokerProcess::running() {
  if (m_pid <= 0)
    return false;
  int status = 0;
  if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
    m_pid = -1;
    m_port = 0;
    return false;
  }
  return true;
}

size_t BrokerProcess::descriptor_count() const {
  return descriptor_targets(m_pid).size();
}

std::vector<std::string> BrokerProcess::open_files() const {
  std::vector<std::string> files;
  for (auto& target : descriptor_targets(m_pid)) {
    struct stat st;
    if (target.size() && target[0] == '/' && ::stat(target.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
      files.push_back(target);
  }
  return files;
}

std::string BrokerProcess::log_tail(size_t bytes) const {
  std::ifstream in(m_log, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  return all.size() > bytes ? all.substr(all.size() - bytes) : all;
}

uint16_t BrokerProcess::find_listening_port() const {
  return listening_port(m_pid);
}

} // namespace Cindral::FsBroker::Test
