/*
 * Deals the connections of a load run out to threads, drives each share from one epoll loop and
 * merges what the threads counted. The constructor builds the workloads, and execute() starts the
 * threads, which prepare, meet at a barrier that sets the common start and deadline, and then run
 * drive(). Each thread writes to a Tally of its own, so the counting needs no lock. An exception
 * inside a thread becomes the tally's failure text, and LoadResult::add() throws it again on the
 * calling thread.
 */
#include "LoadRun.h"

#include "BrokerWorkload.h"
#include "Poller.h"
#include "RelayWorkload.h"

#include <barrier>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace Cindral::FsBroker::LoadGen {

namespace {

/// How long the answers still due at the end of the run may take.
constexpr uint64_t DRAIN_NS = 60ull * 1000000000u;

} // namespace

void LoadResult::add(const Tally& tally) {
  if (!tally.failure.empty())
    throw std::runtime_error(tally.failure);
  operations += tally.operations;
  bytes += tally.bytes;
  latencies.merge(tally.latencies);
}

LoadRun::LoadRun(const LoadOptions& options) : m_options(options), m_data(options.size) {
  for (size_t i = 0; i < m_data.size(); ++i)
    m_data[i] = static_cast<uint8_t>(i * 131 + 7);
  for (int i = 0; i < options.connections; ++i) {
    if (options.op == "relay")
      m_workloads.push_back(std::make_unique<RelayWorkload>(options, m_data));
    else
      m_workloads.push_back(std::make_unique<BrokerWorkload>(options, i, m_data));
  }
}

LoadResult LoadRun::execute() {
  int thread_count = m_options.thread_count();
  std::vector<std::vector<Workload*>> shares(static_cast<size_t>(thread_count));
  // Round robin: five connections on two threads give 0, 2, 4 and 1, 3. The shares hold plain
  // pointers; m_workloads keeps the ownership.
  for (size_t i = 0; i < m_workloads.size(); ++i)
    shares[i % shares.size()].push_back(m_workloads[i].get());
  std::vector<Tally> tallies(shares.size());

  double cpu_at_start = 0;
  // The completion function runs once, after the last thread has arrived and before any is
  // released, so every drive() sees the same start and deadline without further locking.
  std::barrier start(thread_count, [&]() noexcept {
    cpu_at_start = process_cpu_seconds();
    m_start_ns = now_ns();
    m_deadline_ns = m_start_ns + static_cast<uint64_t>(m_options.seconds * 1e9);
  });
  std::vector<std::thread> threads;
  for (size_t t = 0; t < shares.size(); ++t)
    threads.emplace_back([&, t] {
      try {
        for (Workload* workload : shares[t])
          workload->prepare();
      } catch (const std::exception& e) {
        tallies[t].failure = e.what();
        m_prepared = false;
      }
      // A thread whose preparation failed must arrive too, or the others would wait here for good.
      // m_prepared then keeps all of them out of drive().
      start.arrive_and_wait();
      if (m_prepared)
        drive(shares[t], tallies[t]);
    });
  for (auto& thread : threads)
    thread.join();

  LoadResult result;
  result.client_cpu_seconds = process_cpu_seconds() - cpu_at_start;
  uint64_t end_ns = m_start_ns;
  for (auto& tally : tallies) {
    result.add(tally);
    end_ns = std::max(end_ns, tally.end_ns);
  }
  result.seconds = static_cast<double>(end_ns - m_start_ns) / 1e9;
  return result;
}

void LoadRun::drive(std::vector<Workload*> mine, Tally& tally) {
  try {
    Poller poller;
    std::vector<bool> writing(mine.size(), false);
    uint64_t now = now_ns();
    auto flush = [&](size_t i) {
      Connection& connection = mine[i]->connection();
      bool done = connection.flush();
      // The two are equal just when the epoll interest is out of date: all written while EPOLLOUT
      // is still watched, or bytes left over while it is not. Otherwise the system call is saved.
      if (done == writing[i]) {
        writing[i] = !done;
        poller.control(EPOLL_CTL_MOD, connection.fd(), done ? EPOLLIN : EPOLLIN | EPOLLOUT, i);
      }
    };
    for (size_t i = 0; i < mine.size(); ++i) {
      // Registered before the first flush(), whose EPOLL_CTL_MOD fails on a descriptor epoll does
      // not know yet.
      poller.control(EPOLL_CTL_ADD, mine[i]->connection().fd(), EPOLLIN, i);
      mine[i]->refill(now);
      flush(i);
    }

    bool stopping = false;
    epoll_event events[256];
    Answer answer;
    for (;;) {
      // The 10 ms timeout lets a thread without events still notice the deadline.
      int n = poller.wait(events, 256, 10);
      now = now_ns();
      for (int e = 0; e < n; ++e) {
        size_t i = events[e].data.u64;
        Workload& workload = *mine[i];
        Connection& connection = workload.connection();
        if (events[e].events & EPOLLOUT)
          flush(i);
        if (!(events[e].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
          continue;
        bool more = true;
        bool answered = false;
        while (more && connection.receive(more) > 0) {
          while (connection.next_answer(workload, answer)) {
            Connection::Slot* slot = connection.find(answer.id);
            if (!slot)
              throw std::runtime_error("an answer to no request in flight");
            uint64_t bytes = 0;
            if (workload.answered(answer, *slot, bytes)) {
              tally.operations++;
              tally.bytes += bytes;
              tally.latencies.record((now - slot->sent_ns) / 1000);
            }
            connection.release(*slot);
            answered = true;
          }
        }
        // Refilled once for all answers just read, so that new requests go out together. After the
        // deadline nothing is added, and the requests in flight can only run out.
        if (answered && !stopping) {
          workload.refill(now);
          flush(i);
        }
      }
      if (!stopping && now >= m_deadline_ns)
        stopping = true;
      if (stopping) {
        bool due = false;
        for (Workload* workload : mine)
          due = due || workload->connection().in_flight() > 0;
        if (!due)
          break;
        if (now > m_deadline_ns + DRAIN_NS)
          throw std::runtime_error("answers still due a minute after the end of the run");
      }
    }
    // Taken before finish(), so that cleaning up does not lengthen the measured time.
    tally.end_ns = now_ns();
    for (Workload* workload : mine)
      workload->finish();
  } catch (const std::exception& e) {
    tally.failure = e.what();
  }
}

} // namespace Cindral::FsBroker::LoadGen
