/*
 * Tests small ownership and output helpers: intrusive reference counts, buffers that may own their
 * bytes, a stream over a fixed array, and scope guards. Releases are observed from outside the
 * object, through a counter, a cleared pointer or a changed variable, because the object itself
 * may be gone by then.
 */
#include "Common/FixedOstream.h"
#include "Common/ReferenceCount.h"
#include "Common/ScopeGuard.h"
#include "Common/StaticBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

using namespace Cindral;

namespace {

// Adds one to an outside counter when destroyed, so a test can count deletions after the object is
// gone. The counter must outlive the last reference.
class Counted : public ReferenceCount {
public:
  explicit Counted(std::atomic<int>* destroyed) : m_destroyed(destroyed) {}
  ~Counted() override { ++*m_destroyed; }

private:
  std::atomic<int>* m_destroyed;
};
typedef boost::intrusive_ptr<Counted> CountedPtr;

} // namespace

TEST(ReferenceCountTest, LastReferenceDeletesOnce) {
  std::atomic<int> destroyed = 0;
  {
    CountedPtr a(new Counted(&destroyed));
    // Built from the raw address, yet it shares ownership with the first pointer, because the
    // count is inside the object. Resetting the first pointer therefore leaves one reference.
    ReferenceCountPtr b(a.get());
    a.reset();
    EXPECT_EQ(0, destroyed);
  }
  EXPECT_EQ(1, destroyed);
}

TEST(ReferenceCountTest, LastTwoReferencesDroppedOnTwoThreads) {
  // A single round may well run the two drops one after the other, so many rounds are needed for
  // them to overlap.
  for (int round = 0; round < 500; ++round) {
    std::atomic<int> destroyed = 0;
    CountedPtr first(new Counted(&destroyed));
    CountedPtr second(first);
    // Holds each thread until the other has arrived, which brings the two resets as close together
    // as possible.
    std::barrier start(2);
    std::thread t1([&] {
      start.arrive_and_wait();
      first.reset();
    });
    std::thread t2([&] {
      start.arrive_and_wait();
      second.reset();
    });
    t1.join();
    t2.join();
    // Two would mean that both threads took themselves for the last owner, and zero that neither
    // did.
    ASSERT_EQ(1, destroyed) << "round " << round;
  }
}

TEST(StaticBufferTest, Construction) {
  StaticBuffer empty;
  EXPECT_EQ(nullptr, empty.base);
  EXPECT_EQ(0u, empty.size);
  EXPECT_EQ(0u, empty.alignment);
  EXPECT_TRUE(empty.own);

  uint8_t bytes[4] = {1, 2, 3, 4};
  StaticBuffer borrowed(bytes, 4, false);
  EXPECT_EQ(bytes, borrowed.base);
  EXPECT_EQ(4u, borrowed.size);
  EXPECT_FALSE(borrowed.own);
}

TEST(StaticBufferTest, CopyMovesOwnership) {
  StaticBuffer source(new uint8_t[16], 16);
  uint8_t* bytes = source.base;
  StaticBuffer copy(source);
  EXPECT_EQ(bytes, copy.base);
  EXPECT_EQ(16u, copy.size);
  EXPECT_TRUE(copy.own);
  // The source gives up its pointer and its ownership but keeps its size until free() is called.
  EXPECT_EQ(nullptr, source.base);
  EXPECT_FALSE(source.own);
  EXPECT_EQ(16u, source.size);
  source.free(); // releases nothing; the copy releases the bytes once
  EXPECT_EQ(0u, source.size);

  StaticBuffer assigned(new uint8_t[8], 8);
  assigned = copy; // releases its own bytes first
  EXPECT_EQ(bytes, assigned.base);
  EXPECT_TRUE(assigned.own);
  EXPECT_EQ(nullptr, copy.base);
  // Self-assignment through an alias must keep the bytes, although assignment otherwise releases
  // what the target owns.
  StaticBuffer& same = assigned;
  assigned = same;
  EXPECT_EQ(bytes, assigned.base);
}

TEST(StaticBufferTest, CopyOfABorrowedBufferSharesIt) {
  uint8_t bytes[4] = {};
  StaticBuffer source(bytes, 4, false);
  StaticBuffer copy(source);
  EXPECT_EQ(bytes, source.base);
  EXPECT_EQ(bytes, copy.base);
  EXPECT_FALSE(copy.own);
}

TEST(StaticBufferTest, FreeAndSet) {
  uint8_t bytes[4] = {};
  StaticBuffer borrowed(bytes, 4, false);
  borrowed.free();
  EXPECT_EQ(nullptr, borrowed.base);
  EXPECT_EQ(0u, borrowed.size);
  EXPECT_FALSE(borrowed.own);

  // Aligned memory goes back with free(); the sanitizers catch a mismatch.
  void* aligned = nullptr;
  ASSERT_EQ(0, posix_memalign(&aligned, 512, 1024));
  StaticBuffer buf(aligned, 1024);
  // Marks the memory as aligned. The new array given to set() is ordinary memory, so the field
  // must be 0 again afterwards.
  buf.alignment = 512;
  buf.set(new uint8_t[3], 3);
  EXPECT_EQ(0u, buf.alignment);
  EXPECT_EQ(3u, buf.size);
  EXPECT_TRUE(buf.own);
}

TEST(FixedOstreamTest, DropsWhatDoesNotFit) {
  char buf[8];
  FixedOstream out(buf, sizeof(buf));
  out << "0123";
  EXPECT_TRUE(out.good());
  EXPECT_EQ("0123", out.str());
  // The digits 4 to 7 take the last four places; 8 and 9 no longer fit.
  for (int i = 4; i < 10; ++i)
    out << i;
  EXPECT_TRUE(out.bad());
  EXPECT_EQ("01234567", out.str());
  // Compared by length because the text fills the whole array and leaves no room for a terminating
  // zero.
  EXPECT_EQ(0, memcmp(buf, "01234567", 8));
}

TEST(FixedOstreamTest, Formatting) {
  char buf[64];
  FixedOstream out(buf, sizeof(buf));
  // std::hex affects only the integers written after it, so 42 stays decimal and 255 becomes ff.
  out << "x=" << 42 << ' ' << 1.5 << ' ' << std::hex << 255;
  EXPECT_EQ("x=42 1.5 ff", out.str());
}

namespace {

void record(int* target, int value) {
  *target = value;
}

void fail(int*, int) {
  throw std::runtime_error("clean-up failed");
}

struct Holder {
  int released = 0;
  void release(int n) { released += n; }
};

} // namespace

TEST(ScopeGuardTest, RunsUnlessDismissed) {
  int value = 0;
  { ScopeGuardImpl2<void (*)(int*, int), int*, int> guard(record, &value, 5); }
  EXPECT_EQ(5, value);
  {
    ScopeGuardImpl2<void (*)(int*, int), int*, int> guard(record, &value, 9);
    guard.dismiss();
  }
  // Still the 5 of the first guard; had the dismissed one run, the value would be 9.
  EXPECT_EQ(5, value);

  Holder holder;
  {
    ObjScopeGuardImpl1<Holder, void (Holder::*)(int), int> guard(holder, &Holder::release, 2);
    [[maybe_unused]] ScopeGuard other = make_obj_guard(holder, &Holder::release, 3);
  }
  // Both guards ran on the holder itself, 2 + 3. Working on copies would have left 0 here.
  EXPECT_EQ(5, holder.released);
  {
    ScopeGuard guard = make_obj_guard(holder, &Holder::release, 3);
    guard.dismiss();
  }
  EXPECT_EQ(5, holder.released);
}

// The guard's action runs during destruction, where an escaping exception would normally end the
// process, so the guard has to absorb it.
TEST(ScopeGuardTest, SwallowsExceptions) {
  EXPECT_NO_THROW(
      { [[maybe_unused]] ScopeGuard guard = make_guard(fail, static_cast<int*>(nullptr), 0); });
}
