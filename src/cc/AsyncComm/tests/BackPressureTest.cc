// Back-pressure under stress, in every polling mode: connections held back for room are always
// woken again, whatever else changes their poll interest meanwhile, every request is answered
// exactly once, and a peer that ends its side of the stream still gets every answer.

#include "CommTestSupport.h"

#include "AsyncComm/IOHandlerData.h"
#include "AsyncComm/MemoryAccount.h"
#include "Common/Error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

using namespace Cindral;
using namespace Cindral::Test;

namespace {

constexpr size_t KiB = 1024, MiB = 1024 * KiB;

/// Promises a large answer for every request and answers, on worker threads of its own, with a
/// few bytes: the room for answers is taken and given back far faster than answers leave, so that
/// connections stop for room and are woken again all the time.
class PromisingWorkers : public DispatchHandler {
public:
  PromisingWorkers(size_t promise, int workers) : m_promise(promise) {
    for (int i = 0; i < workers; ++i)
      m_threads.emplace_back([this] { work(); });
  }
  ~PromisingWorkers() override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_cond.notify_all();
    for (auto& t : m_threads)
      t.join();
  }

  size_t expected_response_size(EventPtr&) override { return m_promise; }

  void handle(EventPtr& event) override {
    if (event->type != Event::MESSAGE)
      return;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_queue.push_back(event);
    }
    m_cond.notify_one();
  }

private:
  void work() {
    for (;;) {
      EventPtr event;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [&] { return m_stop || !m_queue.empty(); });
        if (m_queue.empty())
          return;
        event = std::move(m_queue.front());
        m_queue.pop_front();
      }
      CommHeader header;
      header.initialize_from_request_header(event->header);
      CommBufPtr cbuf(new CommBuf(header, 8));
      memset(cbuf->data_ptr, 'a', 8);
      cbuf->data_ptr += 8;
      Comm::instance()->send_response(CommAddress(event->addr), cbuf);
    }
  }

  size_t m_promise;
  std::mutex m_mutex;
  std::condition_variable m_cond;
  std::deque<EventPtr> m_queue;
  bool m_stop{false};
  std::vector<std::thread> m_threads;
};

/// A raw client that gives up on an answer after 30 s, so that a lost wake-up shows as missing
/// answers rather than a hang.
int patient_client(const InetAddr& addr) {
  int sd = raw_connect(addr);
  struct timeval limit = {30, 0};
  if (sd >= 0)
    setsockopt(sd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  return sd;
}

std::vector<uint8_t> request(uint32_t id) {
  CommHeader header(1, 0);
  header.flags = CommHeader::FLAG_REQUEST;
  header.id = id;
  return encode_message(header, "r");
}

/// Reads answers of a blocking socket until `count` have come or the connection ends; each id
/// must come once.
size_t read_answers(int sd, uint32_t count, std::vector<uint8_t>& seen) {
  size_t answered = 0;
  std::vector<uint8_t> buf(46);
  while (answered < count) {
    if (recv(sd, buf.data(), buf.size(), MSG_WAITALL) != static_cast<ssize_t>(buf.size()))
      break;
    CommHeader header;
    const uint8_t* p = buf.data();
    size_t remaining = 38;
    header.decode(&p, &remaining);
    if (header.id == 0 || header.id > count || seen[header.id - 1]++)
      break;
    ++answered;
  }
  return answered;
}

using BackPressureTest = PollModeTest;

TEST_P(BackPressureTest, ConnectionsHeldBackForRoomAreAlwaysWokenAgain) {
  // Three clients pipeline 3,000 requests each; every answer is promised 1 MiB of the 16 MiB room
  // of its connection but takes 8 bytes. The server stops reading each connection many times, and
  // every time it must be woken once answers have left, in every mode.
  set_limits(16 * MiB, 64 * KiB, 256 * MiB);
  auto server = std::make_shared<PromisingWorkers>(1 * MiB, 4);
  InetAddr addr = listen_loopback(server);

  constexpr int clients = 3;
  constexpr uint32_t requests = 3000;
  std::vector<size_t> answered(clients, 0);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      int sd = patient_client(addr);
      if (sd < 0)
        return;
      std::vector<uint8_t> seen(requests, 0);
      std::thread writer([&] {
        for (uint32_t id = 1; id <= requests; ++id) {
          auto bytes = request(id);
          if (!write_all(sd, bytes.data(), bytes.size()))
            return;
        }
      });
      answered[c] = read_answers(sd, requests, seen);
      writer.join();
      close(sd);
    });
  }
  for (auto& t : threads)
    t.join();
  for (int c = 0; c < clients; ++c)
    EXPECT_EQ(answered[c], requests) << "client " << c;
}

TEST_P(BackPressureTest, AHalfClosedPeerGetsEveryAnswer) {
  // A client sends 200 requests whose answers are promised 1 MiB each, many more than the 16 MiB
  // room of its connection, then ends its side of the stream and reads. Every request it sent
  // whole is handed on and answered before the connection ends.
  set_limits(16 * MiB, 64 * KiB, 256 * MiB);
  auto server = std::make_shared<PromisingWorkers>(1 * MiB, 4);
  InetAddr addr = listen_loopback(server);
  int sd = patient_client(addr);
  ASSERT_GE(sd, 0);
  constexpr uint32_t requests = 200;
  std::vector<uint8_t> all;
  for (uint32_t id = 1; id <= requests; ++id) {
    auto bytes = request(id);
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  ASSERT_TRUE(write_all(sd, all.data(), all.size()));
  ASSERT_EQ(shutdown(sd, SHUT_WR), 0);

  std::vector<uint8_t> seen(requests, 0);
  EXPECT_EQ(read_answers(sd, requests, seen), requests);
  // Then the server ends the connection.
  char c;
  EXPECT_EQ(recv(sd, &c, 1, 0), 0);
  close(sd);
}

TEST_P(BackPressureTest, AnswersSentWhileTheReactorReadsLeaveInOrder) {
  // A client pipelines requests without pause while one worker answers each as it comes, so that
  // answers are often sent while the reactor thread reads the same socket and are left to it:
  // every answer arrives, whole and in order.
  auto server = std::make_shared<PromisingWorkers>(0, 1);
  InetAddr addr = listen_loopback(server);
  int sd = patient_client(addr);
  ASSERT_GE(sd, 0);
  uint64_t left_before = MessageWriter::ms_left_to_reader.load();
  uint32_t next = 1;
  for (int round = 0; round < 100 && MessageWriter::ms_left_to_reader.load() == left_before;
       ++round) {
    constexpr uint32_t requests = 2000;
    std::thread writer([&, first = next] {
      for (uint32_t id = first; id < first + requests; ++id) {
        auto bytes = request(id);
        if (!write_all(sd, bytes.data(), bytes.size()))
          return;
      }
    });
    for (uint32_t i = 0; i < requests; ++i, ++next) {
      uint8_t buf[46];
      ASSERT_EQ(recv(sd, buf, sizeof(buf), MSG_WAITALL), (ssize_t)sizeof(buf)) << next;
      CommHeader header;
      const uint8_t* p = buf;
      size_t remaining = 38;
      header.decode(&p, &remaining);
      ASSERT_EQ(header.id, next);
    }
    writer.join();
  }
  EXPECT_GT(MessageWriter::ms_left_to_reader.load(), left_before)
      << "no answer was sent while the reactor read";
  close(sd);
}

CINDRAL_ALL_POLL_MODES(BackPressureTest);

} // namespace
