#include "Common/HeapMemory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <vector>

#include <unistd.h>

using namespace Cindral;

namespace {

/// The resident memory of this process, in bytes.
size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGE_SIZE));
}

TEST(HeapMemoryTest, FreedHeapGoesBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers keep freed memory in quarantine";
#endif
  // 64 MiB in blocks small enough to stay in the heap, touched, then freed: once the free heap
  // is given back, whichever allocator the build uses, the process is as large as before.
  constexpr size_t BLOCK = 16 << 10, BLOCKS = 4096;
  size_t before = resident_bytes();
  {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (size_t i = 0; i < BLOCKS; ++i) {
      blocks.emplace_back(new char[BLOCK]);
      for (size_t k = 0; k < BLOCK; k += 4096)
        blocks.back()[k] = 1;
    }
    EXPECT_GT(resident_bytes(), before + (48u << 20));
  }
  HeapMemory::release_free(0);
  EXPECT_LT(resident_bytes(), before + (16u << 20));
  EXPECT_LT(HeapMemory::free_bytes(), 16u << 20);
  // Below the threshold nothing is given back.
  EXPECT_EQ(HeapMemory::release_free(size_t{1} << 40), 0u);
}

} // namespace
