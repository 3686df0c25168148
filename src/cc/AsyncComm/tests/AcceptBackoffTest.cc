#include "CommTestSupport.h"

#include "Common/Logger.h"
#include "Common/tests/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

using namespace Cindral;
using namespace Cindral::Test;

namespace {

/// Sends the process's standard output, where the log goes, to a temporary file while the object
/// lives, and reads it back through a descriptor of its own: the log writer, which reactor threads
/// use meanwhile, is left as it is. What was captured is passed on to standard output at the end.
class StandardOutputCapture {
public:
  StandardOutputCapture() {
    char path[] = "/tmp/accept-backoff-XXXXXX";
    m_fd = mkstemp(path);
    unlink(path);
    Mutex::scoped_lock lock(Logger::mutex);
    fflush(stdout);
    m_saved = dup(1);
    dup2(m_fd, 1);
  }
  StandardOutputCapture(const StandardOutputCapture&) = delete;
  StandardOutputCapture& operator=(const StandardOutputCapture&) = delete;
  ~StandardOutputCapture() {
    {
      Mutex::scoped_lock lock(Logger::mutex);
      fflush(stdout);
      dup2(m_saved, 1);
    }
    close(m_saved);
    fputs(text().c_str(), stdout);
    close(m_fd);
  }

  std::string text() const {
    std::string all;
    char buf[4096];
    off_t at = 0;
    for (ssize_t n; (n = pread(m_fd, buf, sizeof buf, at)) > 0; at += n)
      all.append(buf, static_cast<size_t>(n));
    return all;
  }

private:
  int m_fd{-1};
  int m_saved{-1};
};

class AcceptBackoffTest : public PollModeTest {};

TEST_P(AcceptBackoffTest, OutOfDescriptorsTheListenerBacksOffAndLaterAcceptsTheBacklog) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime itself needs descriptors to check memory";
#endif
  // Made before the limit drops: the listener's complaint is how the test sees it meet the limit.
  auto output = std::make_unique<StandardOutputCapture>();
  auto server = std::make_shared<Recorder>();
  InetAddr addr = listen_loopback(server);

  // The client sockets exist before the limit drops, so only accept() runs out.
  constexpr int clients = 5;
  int sds[clients];
  int highest = 0;
  for (int& sd : sds) {
    sd = socket(AF_INET, SOCK_STREAM, 0);
    highest = std::max(highest, sd);
  }
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = highest + 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

  CommHeader header(1);
  header.flags = CommHeader::FLAG_REQUEST;
  auto message = encode_message(header, "hi");
  for (int sd : sds) {
    ASSERT_EQ(connect(sd, reinterpret_cast<const sockaddr*>(&addr), sizeof(sockaddr_in)), 0);
    ASSERT_TRUE(write_all(sd, message.data(), message.size()));
  }
  // The listener meets the limit before it is lifted.
  bool met = wait_until(
      [&] {
        return output->text().find("accept() failure: Too many open files") != std::string::npos;
      },
      std::chrono::seconds(30));
  output.reset();
  EXPECT_TRUE(met) << "the listener never said that it ran out of descriptors";
  EXPECT_EQ(server->count(), 0u);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

  // No new connection arrives: the back-off's own timer resumes accepting.
  ASSERT_TRUE(server->wait_for(clients));
  for (auto& e : server->events())
    EXPECT_EQ(e->type, Event::MESSAGE);
  for (int sd : sds)
    close(sd);
}

CINDRAL_ALL_POLL_MODES(AcceptBackoffTest);

} // namespace
