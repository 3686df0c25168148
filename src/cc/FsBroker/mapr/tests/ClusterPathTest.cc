/*
 * Runs one table of spellings through both functions of ClusterPath, the reduction and the root
 * test, so that they cannot drift apart.
 */
#include "FsBroker/mapr/ClusterPath.h"

#include <gtest/gtest.h>

using Cindral::FsBroker::ClusterPath;

namespace {

TEST(ClusterPathTest, SpellingsOfOnePlaceReduceAlike) {
  struct Case {
    const char* path;
    const char* reduced;
    bool root;
  };
  // An empty path reduces to "/" but does not count as the root. ".." at the top stays there, so
  // "/../a" gives "/a", while "..." and ".b" are ordinary names.
  const Case cases[] = {
      {"/", "/", true},
      {"//", "/", true},
      {"/.", "/", true},
      {"/./", "/", true},
      {".", "/", true},
      {"/..", "/", true},
      {"../..", "/", true},
      {"/a/..", "/", true},
      {"a/b/../..", "/", true},
      {"", "/", false},
      {"/a", "/a", false},
      {"a", "/a", false},
      {"//a//b//", "/a/b", false},
      {"/a/./b/.", "/a/b", false},
      {"/a/c/../b", "/a/b", false},
      {"/../a", "/a", false},
      {"/a/...", "/a/...", false},
      {"/a/.b", "/a/.b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClusterPath::normalise(c.path), c.reduced) << "'" << c.path << "'";
    EXPECT_EQ(ClusterPath::is_root(c.path), c.root) << "'" << c.path << "'";
  }
}

} // namespace
