// Who gets room, in what order, and whom to shed, as the pool decides it, driven without sockets
// or threads: each case is a script of what connections ask for, give back and move, on a clock
// of the test's own, and of what the pool must then have decided.

#include "AsyncComm/MemoryPool.h"
#include "AsyncComm/MemoryAccount.h"
#include "AsyncComm/MemoryLimits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace Cindral;

namespace {

constexpr size_t KiB = 1024, MiB = 1024 * KiB;

TEST(MemoryLimitsTest, FollowTheHostsMemoryAndDescriptors) {
  struct Row {
    size_t memory, descriptors;
    MemoryLimits expected;
  };
  const Row rows[] = {
      // The figures the README gives: 256 MiB in all, 6.6 KiB each, a pool of 128 MiB, 64 MiB
      // for one connection.
      {24ull << 30, 20000, {256 * MiB, 64 * MiB, 6710, 256 * MiB - 6710 * 20000}},
      // A small host: 32 MiB at least; shares of 4 KiB at least.
      {128 * MiB, 1024, {32 * MiB, 8 * MiB, 16 * KiB, 16 * MiB}},
      {1ull << 30, 1u << 20, {128 * MiB, 32 * MiB, 4 * KiB, 64 * MiB}},
      // Few descriptors: shares of 64 KiB at most, the rest to the pool.
      {64ull << 30, 256, {256 * MiB, 64 * MiB, 64 * KiB, 240 * MiB}},
      // Fewer descriptors than a process needs are counted as 64.
      {64ull << 30, 16, {256 * MiB, 64 * MiB, 64 * KiB, 252 * MiB}},
  };
  for (const Row& row : rows) {
    MemoryLimits got = MemoryLimits::for_host(row.memory, row.descriptors);
    SCOPED_TRACE(std::to_string(row.memory) + " bytes, " + std::to_string(row.descriptors));
    EXPECT_EQ(got.total, row.expected.total);
    EXPECT_EQ(got.connection, row.expected.connection);
    EXPECT_EQ(got.share, row.expected.share);
    EXPECT_EQ(got.pool, row.expected.pool);
  }
}

/// The test's clock.
int64_t g_now = 0;
int64_t test_clock() {
  return g_now;
}

/// A connection as the pool sees it: what it was told.
struct FakeOwner : MemoryAccount::Owner {
  void room_ready() override { ++woken; }
  void shed(uint64_t r) override {
    shed_told = true;
    rate = r;
  }
  int woken = 0;
  bool shed_told = false;
  uint64_t rate = 0;
};

/// One step of a script.
enum class Op {
  TAKE,      ///< take_message_or_wake(bytes): expect `result`
  RELEASE,   ///< release(bytes)
  LANE_DONE, ///< release_lane(bytes)
  START,     ///< a request or an answer in flight
  DONE,      ///< one done, giving back `bytes`
  PEER,      ///< the held room waits on the peer (bytes: 1) or not (0)
  MOVE,      ///< the peer moved `bytes`
  WAIT_MS,   ///< the clock moves on, and the pool ticks
  WOKEN,     ///< the owner was woken `bytes` times so far
  SHED,      ///< whether the owner was told to go (bytes: 1) or not (0)
  USED,      ///< pool room taken, in bytes
  BOUND,     ///< a connection's bound now
  DETACH,    ///< the owner goes away
};

struct Step {
  Op op;
  int who;
  size_t bytes;
  bool result = true;
};

struct Script {
  const char* name;
  MemoryLimits limits;
  std::vector<Step> steps;
};

void PrintTo(const Script& script, std::ostream* os) {
  *os << script.name;
}

/// Connection 1 MiB, share 4 KiB, pool 2 MiB.
constexpr MemoryLimits SMALL{2 * MiB + 4 * KiB, 1 * MiB, 4 * KiB, 2 * MiB};
/// Room beyond a share of 4 KiB: what taking `bytes` draws from the pool for a fresh connection.
constexpr size_t drawn(size_t bytes) {
  return bytes - 4 * KiB;
}

class MemoryPoolTest : public ::testing::TestWithParam<Script> {};

TEST_P(MemoryPoolTest, DecidesAsScripted) {
  g_now = 1'000'000;
  auto pool = std::make_shared<MemoryPool>(GetParam().limits, test_clock);
  FakeOwner owners[6];
  std::shared_ptr<MemoryAccount> accounts[6];
  for (int i = 0; i < 6; ++i)
    accounts[i] = std::make_shared<MemoryAccount>(pool, &owners[i]);

  int line = 0;
  for (const Step& step : GetParam().steps) {
    ++line;
    SCOPED_TRACE("step " + std::to_string(line));
    MemoryAccount& account = *accounts[step.who];
    FakeOwner& owner = owners[step.who];
    switch (step.op) {
    case Op::TAKE:
      EXPECT_EQ(account.take_message_or_wake(step.bytes), step.result);
      break;
    case Op::RELEASE:
      account.release(step.bytes);
      break;
    case Op::LANE_DONE:
      account.release_lane(step.bytes);
      break;
    case Op::START:
      account.flight_started();
      break;
    case Op::DONE:
      account.flight_done(step.bytes);
      break;
    case Op::PEER:
      account.set_waits_on_peer(MemoryAccount::OUTGOING, step.bytes != 0);
      break;
    case Op::MOVE:
      account.peer_moved(step.bytes);
      break;
    case Op::WAIT_MS:
      g_now += static_cast<int64_t>(step.bytes);
      pool->tick();
      break;
    case Op::WOKEN:
      EXPECT_EQ(owner.woken, static_cast<int>(step.bytes));
      break;
    case Op::SHED:
      EXPECT_EQ(owner.shed_told, step.bytes != 0);
      break;
    case Op::USED:
      EXPECT_EQ(pool->used(), step.bytes);
      break;
    case Op::BOUND:
      EXPECT_EQ(pool->connection_bound(), step.bytes);
      break;
    case Op::DETACH:
      account.detach();
      break;
    }
  }
  for (auto& account : accounts)
    account->detach();
}

const Script SCRIPTS[] = {
    {"AWaiterHoldsBackNoOneThatFits",
     SMALL,
     {
         {Op::TAKE, 0, 1000 * KiB},
         {Op::TAKE, 5, 800 * KiB},
         {Op::TAKE, 1, 400 * KiB, false},
         // A newcomer that fits beside them is served at once, and so is a small request
         // within its share.
         {Op::TAKE, 2, 100 * KiB},
         {Op::TAKE, 3, 2 * KiB},
         {Op::USED, 0, drawn(1000 * KiB) + drawn(800 * KiB) + drawn(100 * KiB)},
         // Room given back goes to the waiter, which then takes it.
         {Op::RELEASE, 0, 1000 * KiB},
         {Op::WOKEN, 1, 1},
         {Op::TAKE, 1, 400 * KiB},
         {Op::USED, 0, drawn(800 * KiB) + drawn(100 * KiB) + drawn(400 * KiB)},
     }},
    {"WaitersThatFitAreServedWhateverWaitsBeforeThem",
     SMALL,
     {
         {Op::TAKE, 0, 1000 * KiB},
         {Op::TAKE, 5, 800 * KiB},
         {Op::TAKE, 1, 800 * KiB, false},
         {Op::TAKE, 2, 300 * KiB, false},
         // 400 KiB come back: the second waiter fits, the first does not yet.
         {Op::RELEASE, 0, 400 * KiB},
         {Op::WOKEN, 1, 0},
         {Op::WOKEN, 2, 1},
         {Op::TAKE, 2, 300 * KiB},
         {Op::TAKE, 1, 800 * KiB, false},
     }},
    {"RoomIsSetAsideForTheOldestWaiterOnceItHasWaited",
     SMALL,
     {
         {Op::TAKE, 0, 1000 * KiB},
         {Op::TAKE, 5, 800 * KiB},
         {Op::TAKE, 1, 600 * KiB, false},
         {Op::WAIT_MS, 0, 2000},
         // Newcomers now get only what the oldest does not need.
         {Op::TAKE, 2, 100 * KiB, false},
         {Op::RELEASE, 0, 300 * KiB},
         {Op::WOKEN, 1, 0},
         {Op::WOKEN, 2, 0},
         // Once enough has come back, the oldest first, then the rest as it fits.
         {Op::RELEASE, 0, 600 * KiB},
         {Op::WOKEN, 1, 1},
         {Op::WOKEN, 2, 1},
         {Op::TAKE, 1, 600 * KiB},
         {Op::TAKE, 2, 100 * KiB},
         {Op::USED, 0, drawn(100 * KiB) + drawn(800 * KiB) + drawn(600 * KiB) + drawn(100 * KiB)},
     }},
    {"ALargeWaiterBehindAStreamOfSmallRequestsIsServed",
     SMALL,
     {
         {Op::TAKE, 0, 1000 * KiB},
         {Op::TAKE, 5, 600 * KiB},
         {Op::TAKE, 1, 1000 * KiB, false},
         // Small requests come and go, and fit...
         {Op::TAKE, 2, 300 * KiB},
         {Op::RELEASE, 2, 300 * KiB},
         {Op::TAKE, 2, 300 * KiB},
         {Op::WAIT_MS, 0, 2000},
         // ...until the large one has waited: what comes back is then set aside for it.
         {Op::RELEASE, 2, 300 * KiB},
         {Op::TAKE, 2, 300 * KiB, false},
         {Op::RELEASE, 5, 600 * KiB},
         {Op::WOKEN, 1, 1},
         {Op::WOKEN, 2, 0},
         {Op::TAKE, 1, 1000 * KiB},
     }},
    {"HoldersWhosePeersDoNotTakeTheirAnswersAreShedWhileOthersWait",
     SMALL,
     {
         {Op::TAKE, 0, 1000 * KiB},
         {Op::PEER, 0, 1},
         {Op::TAKE, 1, 900 * KiB},
         {Op::PEER, 1, 1},
         {Op::TAKE, 2, 500 * KiB, false},
         // The holders are judged from when somebody waits, over a second at least, and only
         // once the waiter has waited long enough.
         {Op::WAIT_MS, 0, 1000},
         {Op::MOVE, 0, 100 * KiB},
         {Op::MOVE, 1, 10 * MiB},
         {Op::SHED, 0, 0},
         {Op::WAIT_MS, 0, 1000},
         {Op::SHED, 0, 1},
         {Op::SHED, 1, 0},
         {Op::SHED, 2, 0},
     }},
    {"AsManyAreShedAsTheWaitersNeedTheSlowestFirst",
     SMALL,
     {
         {Op::TAKE, 0, 500 * KiB}, {Op::TAKE, 1, 500 * KiB}, {Op::TAKE, 2, 500 * KiB},
         {Op::TAKE, 3, 500 * KiB}, {Op::PEER, 0, 1},         {Op::PEER, 1, 1},
         {Op::PEER, 2, 1},         {Op::PEER, 3, 1},         {Op::TAKE, 4, 700 * KiB, false},
         {Op::WAIT_MS, 0, 1000},   {Op::MOVE, 0, 300 * KiB}, {Op::MOVE, 1, 100 * KiB},
         {Op::MOVE, 2, 200 * KiB}, {Op::MOVE, 3, 8 * MiB},   {Op::WAIT_MS, 0, 1000},
         {Op::SHED, 1, 1},         {Op::SHED, 2, 1},         {Op::SHED, 0, 0},
         {Op::SHED, 3, 0},
     }},
    {"RoomThatWaitsOnThisProcessIsNotShed",
     SMALL,
     {
         // The holders' room is for requests being carried out: nothing waits on their peers.
         {Op::TAKE, 0, 1000 * KiB},
         {Op::TAKE, 1, 900 * KiB},
         {Op::TAKE, 2, 800 * KiB, false},
         {Op::WAIT_MS, 0, 1000},
         {Op::WAIT_MS, 0, 1000},
         {Op::WAIT_MS, 0, 5000},
         {Op::SHED, 0, 0},
         {Op::SHED, 1, 0},
     }},
    {"NobodyIsShedWhileNobodyWaits",
     SMALL,
     {
         {Op::TAKE, 0, 1000 * KiB},
         {Op::PEER, 0, 1},
         {Op::WAIT_MS, 0, 1000},
         {Op::WAIT_MS, 0, 1000},
         {Op::WAIT_MS, 0, 5000},
         {Op::SHED, 0, 0},
     }},
    {"AMessageLargerThanTheBoundGoesToTheLaneOneAtATime",
     SMALL,
     {
         // Beside the pool: it takes nothing from it, and holds back no one else.
         {Op::TAKE, 0, 3 * MiB},
         {Op::USED, 0, 0},
         {Op::TAKE, 2, 1 * MiB},
         {Op::TAKE, 1, 5 * MiB, false},
         {Op::LANE_DONE, 0, 3 * MiB},
         {Op::WOKEN, 1, 1},
         {Op::TAKE, 1, 5 * MiB},
         {Op::TAKE, 0, 3 * MiB, false},
         {Op::LANE_DONE, 1, 5 * MiB},
         {Op::WOKEN, 0, 1},
         {Op::TAKE, 0, 3 * MiB},
     }},
    {"TheLanesHolderIsShedWhenTheNextWaitsAndItsPeerIsSlow",
     SMALL,
     {
         {Op::TAKE, 0, 3 * MiB},
         {Op::PEER, 0, 1},
         {Op::TAKE, 1, 3 * MiB, false},
         {Op::WAIT_MS, 0, 1000},
         {Op::MOVE, 0, 1 * MiB},
         {Op::WAIT_MS, 0, 1000},
         {Op::SHED, 0, 1},
     }},
    {"AMessageLargerThanTheBoundWaitsForItsConnectionsOwnFlight",
     SMALL,
     {
         {Op::START, 0, 0},
         {Op::TAKE, 0, 3 * MiB, false},
         {Op::DONE, 0, 0},
         {Op::WOKEN, 0, 1},
         {Op::TAKE, 0, 3 * MiB},
     }},
    {"TheBoundShrinksAsThePoolFills",
     SMALL,
     {
         {Op::BOUND, 0, 1 * MiB},
         {Op::TAKE, 0, 1 * MiB},
         {Op::BOUND, 0, 1 * MiB},
         {Op::TAKE, 1, 516 * KiB},
         {Op::BOUND, 0, 516 * KiB},
         {Op::TAKE, 2, 516 * KiB},
         {Op::BOUND, 0, MemoryPool::MIN_BOUND},
     }},
    {"AConnectionPastItsBoundWaitsForItsOwnRoomToComeBack",
     SMALL,
     {
         {Op::TAKE, 0, 900 * KiB},
         {Op::START, 0, 0},
         {Op::TAKE, 0, 200 * KiB, false},
         {Op::RELEASE, 0, 50 * KiB},
         {Op::WOKEN, 0, 0},
         {Op::DONE, 0, 0},
         {Op::WOKEN, 0, 1},
         {Op::TAKE, 0, 200 * KiB},
     }},
    {"AWaiterThatGoesGivesBackWhatWasTakenForIt",
     SMALL,
     {
         {Op::TAKE, 0, 1000 * KiB},
         {Op::TAKE, 5, 800 * KiB},
         {Op::TAKE, 1, 400 * KiB, false},
         {Op::RELEASE, 0, 1000 * KiB},
         {Op::WOKEN, 1, 1},
         {Op::USED, 0, drawn(800 * KiB) + drawn(400 * KiB)},
         {Op::DETACH, 1, 0},
         {Op::USED, 0, drawn(800 * KiB)},
     }},
};

INSTANTIATE_TEST_SUITE_P(Scripts, MemoryPoolTest, ::testing::ValuesIn(SCRIPTS),
                         [](const ::testing::TestParamInfo<Script>& info) {
                           return info.param.name;
                         });

} // namespace
