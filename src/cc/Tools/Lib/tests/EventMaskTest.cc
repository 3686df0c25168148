/*
 * Runs a table of masks through the name lookup, covering the seven named bits and values that
 * must give "UNKNOWN".
 */
#include "Tools/Lib/EventMask.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct NameCase {
  uint32_t mask;
  const char* name;
};

const NameCase NameCases[] = {
    {1, "EVENT_MASK_ATTR_SET"},
    {2, "EVENT_MASK_ATTR_DEL"},
    {4, "EVENT_MASK_CHILD_NODE_ADDED"},
    {8, "EVENT_MASK_CHILD_NODE_REMOVED"},
    {16, "EVENT_MASK_LOCK_ACQUIRED"},
    {32, "EVENT_MASK_LOCK_RELEASED"},
    {64, "EVENT_MASK_LOCK_GRANTED"},
    // Only single known bits have names.
    {0, "UNKNOWN"},
    {3, "UNKNOWN"},
    {128, "UNKNOWN"},
    {0x80000040, "UNKNOWN"},
};

TEST(EventMaskTest, NamesOfMasks) {
  // EXPECT_STREQ compares the text; EXPECT_EQ would compare the two pointers.
  for (const NameCase& c : NameCases)
    EXPECT_STREQ(Sorvane::EventMaskToString(c.mask), c.name) << c.mask;
}

} // namespace
