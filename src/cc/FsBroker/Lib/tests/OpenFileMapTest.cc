/*
 * Tests the map from descriptors to open files: that a lookup naming an owner finds just that
 * owner's file, that dropped records are released, and that places reserved for opens under way
 * count against the caps. The test records raise a shared counter when built and lower it when
 * destroyed, so a leaked or early-closed file shows as a wrong number. The fixture supplies the
 * map and three client addresses, then clears the map after each test and expects the counter at
 * zero.
 */
#include "FsBroker/Lib/OpenFileMap.h"

#include "Common/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>

using namespace Cindral;
using namespace Cindral::FsBroker::Lib;

namespace {

/// Counts its live instances, as a back end's record closes its file when destroyed.
class CountedFile : public OpenFileData {
public:
  explicit CountedFile(const sockaddr_in& owner) {
    addr = owner;
    ++ms_open;
  }
  ~CountedFile() override { --ms_open; }
  static std::atomic<int> ms_open;
};

std::atomic<int> CountedFile::ms_open{0};

sockaddr_in peer(const char* ip, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, ip, &addr.sin_addr);
  return addr;
}

void open_file(OpenFileMap& map, int fd, const sockaddr_in& owner) {
  OpenFileDataPtr data(new CountedFile(owner));
  map.insert(fd, data);
}

class OpenFileMapTest : public ::testing::Test {
protected:
  // Runs once the test body's own pointers are gone but while the fixture's map still lives, so a
  // count above zero means a leaked record and not one merely held.
  void TearDown() override {
    map.remove_all();
    EXPECT_EQ(CountedFile::ms_open, 0);
  }
  OpenFileMap map;
  sockaddr_in client = peer("10.0.0.1", 4000);
  // Each of these two differs from `client` in one part, port or address, so a match on only half
  // of the pair would be caught.
  sockaddr_in same_host_other_port = peer("10.0.0.1", 4001);
  sockaddr_in other_host_same_port = peer("10.0.0.2", 4000);
};

} // namespace

TEST_F(OpenFileMapTest, RemoveAllForALostClientDropsExactlyItsFiles) {
  open_file(map, 1, client);
  open_file(map, 2, same_host_other_port);
  open_file(map, 3, client);
  open_file(map, 4, other_host_same_port);

  LogCapture log(Logger::Priority::INFO);
  map.remove_all(client);
  EXPECT_EQ(CountedFile::ms_open, 2);
  EXPECT_EQ(log.count("because of lost owning client connection"), 2u);
  EXPECT_EQ(log.count("Removing handle 1 from open file map"), 1u);
  EXPECT_EQ(log.count("Removing handle 3 from open file map"), 1u);

  OpenFileDataPtr data;
  EXPECT_FALSE(map.get(1, data));
  EXPECT_TRUE(map.get(2, data));
  EXPECT_TRUE(map.get(4, data));
}

TEST_F(OpenFileMapTest, LookUpChecksTheOwner) {
  open_file(map, 5, client);
  OpenFileDataPtr mine;
  EXPECT_TRUE(map.get(5, client, mine));
  ASSERT_TRUE(mine);

  // Another connection's descriptor reads as one that is not open, and `out` is untouched.
  for (const sockaddr_in& other : {same_host_other_port, other_host_same_port}) {
    OpenFileDataPtr out(new CountedFile(other));
    OpenFileData* before = out.get();
    EXPECT_FALSE(map.get(5, other, out));
    EXPECT_EQ(out.get(), before);
    EXPECT_FALSE(map.remove(5, other));
  }
  // Address and port still equal the owner's, so this lookup fails only if the family is compared
  // as well.
  sockaddr_in other_family = client;
  other_family.sin_family = AF_UNIX;
  OpenFileDataPtr none;
  EXPECT_FALSE(map.get(5, other_family, none));

  EXPECT_TRUE(map.remove(5, client));
  // `mine` still keeps the record alive here; the lookup fails because the map entry is gone.
  EXPECT_FALSE(map.get(5, client, mine));
}

TEST_F(OpenFileMapTest, AbsentDescriptorsChangeNothing) {
  OpenFileDataPtr out(new CountedFile(client));
  OpenFileData* before = out.get();
  EXPECT_FALSE(map.get(42, out));
  EXPECT_EQ(out.get(), before);
  map.remove(42);
  map.remove_all(client);
  map.remove_all();
  out = nullptr;
}

TEST_F(OpenFileMapTest, RecordOutlivesRemovalWhileHeld) {
  open_file(map, 7, client);
  OpenFileDataPtr held;
  ASSERT_TRUE(map.get(7, held));
  map.remove(7);
  EXPECT_EQ(CountedFile::ms_open, 1) << "closed under a request still using it";
  held = nullptr;
  EXPECT_EQ(CountedFile::ms_open, 0);
}

TEST_F(OpenFileMapTest, InsertReplacesAndReleasesTheOldRecord) {
  open_file(map, 8, client);
  open_file(map, 8, same_host_other_port);
  EXPECT_EQ(CountedFile::ms_open, 1);
  OpenFileDataPtr data;
  // The owner is that of the new record, so the first client loses the descriptor.
  EXPECT_FALSE(map.get(8, client, data));
  EXPECT_TRUE(map.get(8, same_host_other_port, data));
}

TEST_F(OpenFileMapTest, PlacesTakenForOpensUnderWayCountUntilFilledOrGivenBack) {
  // A client may hold two files, all clients three.
  auto reserve = [&](const sockaddr_in& owner) { return map.reserve(owner, 2, 3); };
  OpenFileMap::Slot first = reserve(client);
  OpenFileMap::Slot second = reserve(client);
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(reserve(client)) << "a client's cap counts its opens under way";
  OpenFileMap::Slot other = reserve(same_host_other_port);
  ASSERT_TRUE(other);
  // Two places for `client` and one for the other port make three, so even an address with no
  // files is refused.
  EXPECT_FALSE(reserve(other_host_same_port)) << "the process's cap counts opens under way";

  // A failed open gives its place back; an empty slot gives back nothing.
  second.release();
  EXPECT_FALSE(second);
  { OpenFileMap::Slot refused = reserve(client); }
  // Only `first` still counts for `client`, 1 of 2, and `other` makes it 2 of 3 in all, provided
  // the scope above kept no place.
  OpenFileMap::Slot again = reserve(client);
  ASSERT_TRUE(again);

  // The opened file takes its place over.
  OpenFileDataPtr data(new CountedFile(client));
  // The file replaces the slot in the count and adds nothing: `client` stays at 2 and the total at
  // 3, hence both refusals below.
  map.insert(1, data, first);
  EXPECT_FALSE(first);
  EXPECT_FALSE(reserve(client));
  EXPECT_FALSE(reserve(other_host_same_port));

  // Clearing the files leaves the places of opens under way counted; closing a file frees its
  // place.
  map.remove_all();
  // The cleared file freed one place while `again` and `other` keep theirs, so `third` takes the
  // last of the three.
  OpenFileMap::Slot third = reserve(other_host_same_port);
  ASSERT_TRUE(third);
  EXPECT_FALSE(reserve(other_host_same_port));
  OpenFileDataPtr theirs(new CountedFile(other_host_same_port));
  map.insert(2, theirs, third);
  map.remove(2);
  // `theirs` still holds the record, so it is leaving the map that frees the place, not the
  // record's destruction.
  EXPECT_TRUE(reserve(other_host_same_port));
}
