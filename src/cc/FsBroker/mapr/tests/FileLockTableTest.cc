#include "FsBroker/mapr/FileLockTable.h"

#include <gtest/gtest.h>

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

} // namespace
