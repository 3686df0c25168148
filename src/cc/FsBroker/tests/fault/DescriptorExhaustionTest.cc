// A client that takes every descriptor the broker may open: the broker refuses what does not
// fit, goes on publishing its metrics without the figures it cannot read, and serves the next
// client once the first has gone.

#include "FsBroker/tests/support/BrokerClient.h"
#include "FsBroker/tests/support/BrokerFixture.h"
#include "FsBroker/tests/support/Eventually.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/resource.h>

namespace Cindral::FsBroker::Test {
namespace {

using DescriptorExhaustionTest = BrokerFixture;

constexpr rlim_t DESCRIPTORS = 256;
constexpr int INTERVALS = 3;
const char* const SKIPPED_SAMPLE = "not sampled this interval";

size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t pos = text.find(piece); pos != std::string::npos; pos = text.find(piece, pos + 1))
    ++n;
  return n;
}

TEST_F(DescriptorExhaustionTest, FullDescriptorTableEndsNeitherTheBrokerNorItsService) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime in the broker itself needs descriptors to check memory";
#endif
  // A broker that samples its metrics every 2 s (publishing switched off), with room for 256
  // descriptors.
  start_program({"--workers=4", "--reactors=2", "--Cindral.Monitoring.Interval=2000"});
  struct rlimit limit = {DESCRIPTORS, DESCRIPTORS};
  ASSERT_EQ(0, prlimit(broker->pid(), RLIMIT_NOFILE, &limit, nullptr)) << strerror(errno);

  BrokerClient hog;
  hog.connect(broker->port());
  int32_t fd;
  ASSERT_EQ(0, hog.create("/held", false, &fd));
  ASSERT_EQ(0, hog.close_file(fd));
  size_t held = 0;
  while (hog.open("/held", &fd) == 0)
    ASSERT_LT(++held, DESCRIPTORS) << "the broker opened more files than it may";
  EXPECT_GT(held, DESCRIPTORS / 2);

  // Three metrics ticks pass while the table stays full.
  size_t before = count_of(broker->log(), SKIPPED_SAMPLE);
  EXPECT_TRUE(eventually(
      [&] {
        return !broker->running() ||
               count_of(broker->log(), SKIPPED_SAMPLE) >= before + INTERVALS;
      },
      60000));
  ASSERT_TRUE(broker->running());
  EXPECT_NE(0, hog.open("/held", &fd)) << "the table was not full all along";

  // Once the hog has gone and the broker has closed its files, a fresh client is served.
  hog.close();
  EXPECT_TRUE(eventually([&] {
    try {
      BrokerClient fresh;
      fresh.connect(broker->port());
      return fresh.open("/held", &fd) == 0 && fresh.close_file(fd) == 0;
    } catch (BrokerClientError&) {
      return false;
    }
  }));
  EXPECT_TRUE(broker->running());
}

} // namespace
} // namespace Cindral::FsBroker::Test
