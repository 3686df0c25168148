/*
 * Checks the store of outstanding requests, which finds a request by id for a response and gives
 * up requests in insertion order when they time out. Removing, expiring and purging each end a
 * request's life, and the tests make sure that its dispatch handler is handed out by just one of
 * them. The fixture's `expire` drains everything due at a given time and reports the next expiry.
 */
#include "AsyncComm/RequestCache.h"
#include "Common/Logger.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Cindral;

namespace {

// The cache never looks into the handlers it keeps; distinct addresses are all it needs.
IOHandler* const kConnA = reinterpret_cast<IOHandler*>(0x1000);
IOHandler* const kConnB = reinterpret_cast<IOHandler*>(0x2000);
DispatchHandler* const dh[4] = {
    reinterpret_cast<DispatchHandler*>(0x10), reinterpret_cast<DispatchHandler*>(0x20),
    reinterpret_cast<DispatchHandler*>(0x30), reinterpret_cast<DispatchHandler*>(0x40)};

boost::xtime at(int64_t sec, int64_t nsec = 0) {
  boost::xtime t;
  t.sec = sec;
  t.nsec = nsec;
  return t;
}

class RequestCacheTest : public ::testing::Test {
protected:
  /// The dispatch handlers of the requests expired at `now`, oldest first.
  std::vector<DispatchHandler*> expire(boost::xtime now, boost::xtime* next = nullptr) {
    std::vector<DispatchHandler*> expired;
    IOHandler* handler = nullptr;
    DispatchHandler* dh = nullptr;
    // The start value -1 is one the cache would not report, so a zero seen by a test was written
    // by the cache.
    boost::xtime next_timeout = at(-1);
    // Each true result hands out one expired request. The final false one leaves the expiry to
    // wait for in `next_timeout`, or zero if the cache is empty.
    while (cache.get_next_timeout(now, handler, dh, &next_timeout))
      expired.push_back(dh);
    if (next)
      *next = next_timeout;
    return expired;
  }

  RequestCache cache;
};

} // namespace

TEST_F(RequestCacheTest, EmptyCacheReportsNoTimeout) {
  boost::xtime next;
  EXPECT_TRUE(expire(at(100), &next).empty());
  EXPECT_EQ(0, next.sec);
  EXPECT_EQ(0, next.nsec);
}

TEST_F(RequestCacheTest, ExpiryEqualToNowHasExpired) {
  // The two expiries are one nanosecond apart, so the first look must take exactly one of them.
  boost::xtime e1 = at(10, 500), e2 = at(10, 501);
  cache.insert(2, kConnA, dh[0], e1);
  cache.insert(3, kConnA, dh[1], e2);
  boost::xtime next;
  EXPECT_EQ(std::vector<DispatchHandler*>{dh[0]}, expire(at(10, 500), &next));
  EXPECT_EQ(10, next.sec);
  EXPECT_EQ(501, next.nsec);
  EXPECT_EQ(std::vector<DispatchHandler*>{dh[1]}, expire(at(11, 0)));
  EXPECT_TRUE(cache.empty());
}

TEST_F(RequestCacheTest, OnlyOldestRequestIsTested) {
  boost::xtime long_expiry = at(60), short_expiry = at(1);
  // Insertion order counts, not expiry. The request due at 1 sits behind the one due at 60, so a
  // look at 10 finds nothing and names 60 as the next expiry, and a look at 60 yields both.
  cache.insert(2, kConnA, dh[0], long_expiry);
  cache.insert(3, kConnA, dh[1], short_expiry);

  boost::xtime next;
  EXPECT_TRUE(expire(at(10), &next).empty()); // B is overdue but waits behind A
  EXPECT_EQ(60, next.sec);
  EXPECT_EQ((std::vector<DispatchHandler*>{dh[0], dh[1]}), expire(at(60)));

  // Once A is answered, B is reported on the next look.
  cache.insert(4, kConnA, dh[0], long_expiry);
  cache.insert(5, kConnA, dh[1], short_expiry);
  DispatchHandler* got = nullptr;
  EXPECT_TRUE(cache.remove(4, kConnA, got));
  EXPECT_EQ(dh[0], got);
  EXPECT_EQ(std::vector<DispatchHandler*>{dh[1]}, expire(at(10)));
}

TEST_F(RequestCacheTest, RemoveUnlinksFromAnyPosition) {
  boost::xtime e = at(50);
  for (uint32_t id = 2; id < 6; ++id)
    cache.insert(id, kConnA, dh[id - 2], e);
  DispatchHandler* got = nullptr;
  // Ids 2 to 5 were inserted in that order with handlers dh[0] to dh[3]. Taking out 3, 5 and 2
  // covers each kind of link and leaves id 4 with dh[2].
  for (uint32_t id : {3u, 5u, 2u}) { // middle, head (newest), tail (oldest)
    ASSERT_TRUE(cache.remove(id, kConnA, got));
    EXPECT_EQ(dh[id - 2], got);
    // A second removal of the same id must fail, as its handler has already been given out.
    EXPECT_FALSE(cache.remove(id, kConnA, got));
  }
  EXPECT_EQ(std::vector<DispatchHandler*>{dh[2]}, expire(at(50)));
  EXPECT_TRUE(cache.empty());
}

TEST_F(RequestCacheTest, TimedOutRequestIsNotAnsweredTwice) {
  boost::xtime e = at(5);
  cache.insert(2, kConnA, dh[0], e);
  EXPECT_EQ(1u, expire(at(5)).size());
  DispatchHandler* got = nullptr;
  // A response that comes after the timeout finds no request.
  EXPECT_FALSE(cache.remove(2, kConnA, got));
}

TEST_F(RequestCacheTest, PurgeGivesNewestFirstAndNeverHandsOutAgain) {
  boost::xtime e = at(30);
  cache.insert(2, kConnA, dh[0], e);
  // This request of the other connection lies between those of the first, so the purge has to step
  // over it and leave it in place.
  cache.insert(3, kConnB, dh[3], e);
  cache.insert(4, kConnA, dh[1], e);
  cache.insert(5, kConnA, dh[2], e);

  std::vector<DispatchHandler*> purged;
  cache.purge_requests(kConnA, purged);
  EXPECT_EQ((std::vector<DispatchHandler*>{dh[2], dh[1], dh[0]}), purged);

  // A late response for a purged request must not reach a handler that was already told.
  DispatchHandler* got = nullptr;
  EXPECT_FALSE(cache.remove(4, kConnA, got));
  // The overload without a connection must refuse the purged request too.
  EXPECT_FALSE(cache.remove(4, got));
  EXPECT_EQ(nullptr, got);

  // The other purged nodes expire silently; the other connection's request still times out.
  EXPECT_EQ(std::vector<DispatchHandler*>{dh[3]}, expire(at(30)));
  EXPECT_TRUE(cache.empty());
}

TEST_F(RequestCacheTest, ResponseOnlyMatchesItsOwnConnection) {
  boost::xtime e = at(30);
  cache.insert(7, kConnA, dh[0], e);
  DispatchHandler* got = nullptr;
  // The id alone is not enough. The failed attempt also leaves the request in the cache, so its
  // own connection can still claim it.
  EXPECT_FALSE(cache.remove(7, kConnB, got));
  EXPECT_EQ(nullptr, got);
  EXPECT_TRUE(cache.remove(7, kConnA, got));
  EXPECT_EQ(dh[0], got);
}

TEST(RequestCacheDeathTest, DuplicateIdAborts) {
  RequestCache cache;
  boost::xtime e = at(1);
  cache.insert(9, kConnA, nullptr, e);
  // The statement runs in a child process, and its stderr is matched against the pattern; hence
  // the logger is pointed there first. The second insert names another connection, which shows
  // that ids are unique across connections.
  EXPECT_DEATH(
      {
        Logger::get()->out = stderr;
        cache.insert(9, kConnB, nullptr, e);
      },
      "failed expectation: iter == m_id_map.end\\(\\)");
}
