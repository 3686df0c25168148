/*
 * Measures what idle connections and open files cost the broker in resident memory. execute()
 * reads the memory, connects, sends an EXISTS probe on each connection and waits for the answers,
 * reads the memory again, opens the files over the connections that answered, and reads it a third
 * time. The two per-item figures are differences between neighbouring readings, so the order of
 * these phases matters. A limit met on the way is noted in the report, and the later phases go on
 * with what was reached.
 */
#include "IdleHold.h"

#include "BrokerSession.h"
#include "Clocks.h"
#include "Poller.h"

#include "FsBroker/Lib/Protocol.h"
#include "FsBroker/Lib/Request/Parameters/Exists.h"
#include "FsBroker/Lib/Request/Parameters/Open.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace Cindral::FsBroker::LoadGen {

namespace {

using Lib::Protocol;
namespace Req = Lib::Request::Parameters;

/// Descriptors the process keeps for itself beyond its connections.
constexpr uint64_t SPARE_DESCRIPTORS = 32;
/// OPEN requests in flight on one connection.
constexpr uint64_t OPEN_WINDOW = 64;
/// Receive buffer of an idle connection: enough for any answer it gets.
constexpr size_t HOLD_BUFFER = 64 * 1024;
constexpr int CONNECT_ATTEMPTS = 20;
/// How long the broker may go without answering any pending probe.
constexpr uint64_t PROBE_STALL_NS = 10ull * 1000000000u;

/// The resident memory of a process in MiB, from /proc/PID/status; -1 when unreadable.
double resident_mib(long pid) {
  // The status file gives VmRSS in KiB. A process that is gone has no file, and one without a
  // VmRSS line leaves kib at -1; both give -1.
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f)
    return -1;
  char line[256];
  double kib = -1;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "VmRSS: %lf", &kib) == 1)
      break;
  fclose(f);
  return kib < 0 ? -1 : kib / 1024;
}

/// Raises the soft descriptor limit to the hard one; returns the limit in force.
uint64_t raise_descriptor_limit() {
  rlimit limit{};
  // If the limit cannot be read, 1024 is assumed; if it cannot be raised, the old soft limit is
  // returned.
  if (getrlimit(RLIMIT_NOFILE, &limit) < 0)
    return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
      limit = raised;
  }
  return limit.rlim_cur;
}

// Puts a second between the last answer and a memory reading, so that the reading is not taken
// amid the work on the requests.
void settle() {
  std::this_thread::sleep_for(std::chrono::seconds(1));
}

/// One idle connection with its session.
struct Held {
  // The connection is declared before the session, so it exists when the session is built on it
  // and outlives it. A Connection can be neither copied nor moved, which is why each Held lives
  // behind a pointer.
  Held(uint32_t slots, size_t prefix)
      : connection(HOLD_BUFFER, slots, prefix), session(connection) {}
  Connection connection;
  BrokerSession session;
};

} // namespace

double HoldReport::kib_per_connection() const {
  if (connections == 0 || resident_connections < 0 || resident_before < 0)
    return -1;
  // From 100 MiB before to 150 MiB with 1000 connections is 50 * 1024 / 1000 = 51.2 KiB each.
  return (resident_connections - resident_before) * 1024 / static_cast<double>(connections);
}

double HoldReport::kib_per_file() const {
  // Measured from the reading with the connections, so their own cost is not charged to the files.
  if (files == 0 || resident_files < 0 || resident_connections < 0)
    return -1;
  return (resident_files - resident_connections) * 1024 / static_cast<double>(files);
}

HoldReport IdleHold::execute() {
  HoldReport report;
  report.connections_wanted = static_cast<uint64_t>(m_options.connections);
  report.files_wanted = m_options.files;
  // Keeps the first reason only, as later ones may just follow from it.
  auto stop = [&](const std::string& why) {
    if (report.stopped_by.empty())
      report.stopped_by = why;
  };

  uint64_t limit = raise_descriptor_limit();
  uint64_t wanted = report.connections_wanted;
  // A limit of 1024 leaves 992 connections. The test against the spare ones keeps the unsigned
  // subtraction from wrapping round.
  if (wanted + SPARE_DESCRIPTORS > limit) {
    wanted = limit > SPARE_DESCRIPTORS ? limit - SPARE_DESCRIPTORS : 0;
    stop("the load generator's descriptor limit of " + std::to_string(limit));
  }
  report.resident_before = resident_mib(m_options.broker_pid);

  // Rounded up, then held between 1 and 64: 1000 files over 300 connections need 4 slots each. One
  // slot is needed even without files, for the probe.
  uint64_t per_connection = wanted ? (m_options.files + wanted - 1) / wanted : 0;
  auto slots = static_cast<uint32_t>(std::clamp<uint64_t>(per_connection, 1, OPEN_WINDOW));
  size_t prefix = BrokerSession::prefix_bytes(m_options.file.size());
  std::vector<std::unique_ptr<Held>> held;
  held.reserve(wanted);
  for (uint64_t i = 0; i < wanted; ++i) {
    auto one = std::make_unique<Held>(slots, prefix);
    if (int error = one->connection.connect(m_options.port, CONNECT_ATTEMPTS)) {
      stop(std::string("connect: ") + strerror(error) + " after " + std::to_string(i) +
           " connections");
      break;
    }
    held.push_back(std::move(one));
  }

  // A connection counts once the broker answers on it: one still waiting in the listen backlog
  // costs the broker nothing yet.
  Req::Exists probe(m_options.file.c_str());
  Poller poller;
  // All probes go out before any answer is awaited. Each event carries the connection's index in
  // held.
  for (size_t i = 0; i < held.size(); ++i) {
    held[i]->session.send(Protocol::COMMAND_EXISTS, probe);
    held[i]->connection.flush();
    poller.control(EPOLL_CTL_ADD, held[i]->connection.fd(), EPOLLIN, i);
  }
  std::vector<bool> answered(held.size(), false);
  uint64_t waiting = held.size();
  uint64_t progress = now_ns();
  epoll_event events[256];
  Answer answer;
  // The limit applies to the time since the last new answer, not to the whole phase, so many
  // connections may take longer than 10 s.
  while (waiting > 0 && now_ns() - progress < PROBE_STALL_NS) {
    int n = poller.wait(events, 256, 100);
    for (int e = 0; e < n; ++e) {
      size_t i = events[e].data.u64;
      Connection& connection = held[i]->connection;
      try {
        bool more;
        connection.receive(more);
        if (!answered[i] && connection.next_answer(held[i]->session.codec(), answer)) {
          Connection::Slot* slot = connection.find(answer.id);
          if (!slot)
            throw std::runtime_error("an answer to no request in flight");
          connection.release(*slot);
          answered[i] = true;
          --waiting;
          progress = now_ns();
        }
      } catch (const std::exception& e) {
        stop(std::string("a connection failed: ") + e.what());
        poller.control(EPOLL_CTL_DEL, connection.fd(), 0, i);
        connection.close();
        --waiting;
      }
    }
  }
  // The poller is done with before the files are opened, when each session reads its own answers.
  // A closed connection has descriptor -1 and is passed over.
  for (size_t i = 0; i < held.size(); ++i)
    if (held[i]->connection.fd() >= 0)
      poller.control(EPOLL_CTL_DEL, held[i]->connection.fd(), 0, i);
  std::vector<Held*> alive;
  for (size_t i = 0; i < held.size(); ++i)
    if (answered[i])
      alive.push_back(held[i].get());
  if (waiting > 0)
    stop(std::to_string(waiting) + " connections not answered within 10 s");
  report.connections = alive.size();
  settle();
  report.resident_connections = resident_mib(m_options.broker_pid);

  // The files, spread evenly, each connection keeping a window of OPENs in flight.
  Req::Open open(m_options.file.c_str(), 0, 0);
  // Rounded up, so the last connections may get fewer or none: 10 files over 4 connections go out
  // as 3, 3, 3 and 1.
  uint64_t share = alive.empty() ? 0 : (m_options.files + alive.size() - 1) / alive.size();
  try {
    for (Held* one : alive) {
      uint64_t batch = std::min(share, m_options.files - report.files);
      uint64_t sent = 0;
      // Sends until the window or the batch is full, then takes one answer, which makes room for
      // the next OPEN.
      while (report.files < m_options.files && (sent < batch || one->connection.in_flight())) {
        while (sent < batch && one->connection.in_flight() < slots) {
          one->session.send(Protocol::COMMAND_OPEN, open);
          ++sent;
        }
        one->session.receive();
        ++report.files;
      }
      if (report.files >= m_options.files)
        break;
    }
  } catch (const std::exception& e) {
    stop(e.what());
  }
  if (alive.empty() && m_options.files > 0)
    stop("no connection to open files over");
  settle();
  report.resident_files = resident_mib(m_options.broker_pid);
  // Checked last, so that a limit met earlier remains the reported reason.
  if (report.resident_before < 0)
    stop("the broker's memory cannot be read");
  return report;
}

} // namespace Cindral::FsBroker::LoadGen
