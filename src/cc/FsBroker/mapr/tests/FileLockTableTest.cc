#include "FsBroker/mapr/FileLockTable.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

using Cindral::format;
using Cindral::String;
using Cindral::FsBroker::FileLockTable;

namespace {

TEST(FileLockTableTest, HoldersOfOneFileShareItsLockUntilTheLastGoes) {
  auto table = std::make_unique<FileLockTable>();
  FileLockTable::LockPtr a = table->get("/a");
  FileLockTable::LockPtr again = table->get("/a");
  FileLockTable::LockPtr b = table->get("/b");
  EXPECT_EQ(a, again);
  EXPECT_NE(a, b);
  EXPECT_EQ(table->size(), 2u);

  a.reset();
  EXPECT_EQ(table->get("/a"), again) << "a holder is left";
  again.reset();
  EXPECT_EQ(table->size(), 1u);
  FileLockTable::LockPtr fresh = table->get("/a");
  EXPECT_EQ(table->size(), 2u);

  // A lock may outlive its table.
  table.reset();
  fresh.reset();
  b.reset();
}

TEST(FileLockTableTest, ARenameMovesTheLocksOfThePathAndOfEverythingBelowIt) {
  struct Case {
    const char* what;
    String from;
    String to;
    std::map<String, String> moves; // held key -> where its lock is after the rename
  };
  const Case cases[] = {
      {"a file", "/a", "/b", {{"/a", "/b"}, {"/ab", "/ab"}, {"/a.x", "/a.x"}, {"/c/a", "/c/a"}}},
      {"a file into a directory", "/a", "/d/a", {{"/a", "/d/a"}, {"/d/b", "/d/b"}}},
      {"a directory",
       "/d",
       "/e",
       {{"/d/f", "/e/f"},
        {"/d/s/g", "/e/s/g"},
        {"/dx/f", "/dx/f"},
        {"/d.f", "/d.f"},
        {"/f", "/f"}}},
      {"a directory deeper down",
       "/d/s",
       "/t",
       {{"/d/s/g", "/t/g"}, {"/d/s/t/h", "/t/t/h"}, {"/d/sx", "/d/sx"}, {"/d/g", "/d/g"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileLockTable table;
    std::map<String, FileLockTable::LockPtr> held;
    for (const auto& [key, moved_to] : c.moves)
      held[key] = table.get(key);
    table.rename(c.from, c.to);
    EXPECT_EQ(table.size(), c.moves.size());
    for (const auto& [key, moved_to] : c.moves)
      EXPECT_EQ(table.get(moved_to), held[key]) << key << " should be at " << moved_to;
    for (const auto& [key, moved_to] : c.moves) {
      if (key != moved_to) {
        EXPECT_NE(table.get(key), held[key]) << key << " should have left its name";
      }
    }
  }
}

TEST(FileLockTableTest, AMovedLockTakesTheNameOfTheFileItReplacedAndEachGoesWithItsLastHolder) {
  FileLockTable table;
  FileLockTable::LockPtr moved = table.get("/a");
  FileLockTable::LockPtr replaced = table.get("/b");
  table.rename("/a", "/b");
  EXPECT_EQ(table.get("/b"), moved);
  EXPECT_EQ(table.size(), 1u);

  // The replaced file's holders keep their lock; when the last goes, the name stays the moved
  // lock's.
  replaced.reset();
  EXPECT_EQ(table.get("/b"), moved);
  EXPECT_EQ(table.size(), 1u);

  // A file made under the old name has a lock of its own, which the moved lock's going leaves.
  FileLockTable::LockPtr fresh = table.get("/a");
  EXPECT_NE(fresh, moved);
  moved.reset();
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.get("/a"), fresh);
  fresh.reset();
  EXPECT_EQ(table.size(), 0u);
}

TEST(FileLockTableTest, LocksMovedBackAndForthWhileHoldersComeAndGoLeaveNoEntries) {
  FileLockTable table;
  constexpr int HOLDERS = 4;
  constexpr int ROUNDS = 2000;
  std::vector<std::thread> threads;
  for (int h = 0; h < HOLDERS; ++h)
    threads.emplace_back([&table, h] {
      // Each holder keeps its last two locks, so that the renames move entries in use, and
      // never asks for a name twice, so that no entry left behind is taken over.
      FileLockTable::LockPtr kept[2];
      for (int i = 0; i < ROUNDS; ++i)
        kept[i % 2] = table.get(format("/%c/%d-%d", "de"[i % 2], h, i));
    });
  threads.emplace_back([&table] {
    for (int i = 0; i < ROUNDS; ++i)
      i % 2 == 0 ? table.rename("/d", "/e") : table.rename("/e", "/d");
  });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(table.size(), 0u);
}

} // namespace
