/*
 * Checks the exact text of the namespace flag and table split printers, using tables of inputs and
 * expected strings plus one chained insertion.
 */
#include "Cindral/Lib/Master/NamespaceFlag.h"
#include "Cindral/Lib/TableSplit.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Cindral;
namespace NamespaceFlag = Cindral::Lib::Master::NamespaceFlag;

namespace {

TEST(NamespaceFlagTest, NamesOfFlags) {
  struct Case {
    int flags;
    const char* text;
  };
  // Plain numbers cover combined and unknown bits: 5 is 1 + 4, -1 sets every bit, and 0x102 leaves
  // only 0x002 once the unknown 0x100 is ignored.
  const Case cases[] = {
      {0, ""},
      {NamespaceFlag::CREATE_INTERMEDIATE, "CREATE_INTERMEDIATE"},
      {NamespaceFlag::IF_EXISTS, "IF_EXISTS"},
      {NamespaceFlag::IF_NOT_EXISTS, "IF_NOT_EXISTS"},
      {5, "CREATE_INTERMEDIATE|IF_NOT_EXISTS"},
      {6, "IF_EXISTS|IF_NOT_EXISTS"},
      {7, "CREATE_INTERMEDIATE|IF_EXISTS|IF_NOT_EXISTS"},
      // Unknown bits are ignored.
      {8, ""},
      {-1, "CREATE_INTERMEDIATE|IF_EXISTS|IF_NOT_EXISTS"},
      {0x102, "IF_EXISTS"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NamespaceFlag::to_str(c.flags), c.text) << c.flags;
}

TEST(TableSplitPrinterTest, PrintsRowsAndLocation) {
  struct Case {
    TableSplit split;
    const char* text;
  };
  const Case cases[] = {
      {{nullptr, nullptr, nullptr}, "{TableSplit: [NULL..NULL] (NULL)}"},
      {{"apple", "melon", "rs1"}, "{TableSplit: [\"apple\"..\"melon\"] (rs1)}"},
      {{"", nullptr, "rs1"}, "{TableSplit: [\"\"..NULL] (rs1)}"},
      // Written as they are, without escaping.
      {{"a\"b", "z z", ""}, "{TableSplit: [\"a\"b\"..\"z z\"] ()}"},
  };
  for (const Case& c : cases) {
    // A fresh stream for each case keeps earlier output out of the comparison.
    std::ostringstream out;
    std::ostream& result = out << c.split;
    // Compares addresses, since the printer must return the very stream it was given.
    EXPECT_EQ(&result, &out);
    EXPECT_EQ(out.str(), c.text);
  }
}

TEST(TableSplitPrinterTest, ChainsWithOtherInsertions) {
  std::ostringstream out;
  // The closing ">" goes through the reference the printer returns, so this fails to match if
  // chaining breaks.
  out << "<" << TableSplit{"a", "b", nullptr} << ">";
  EXPECT_EQ(out.str(), "<{TableSplit: [\"a\"..\"b\"] (NULL)}>");
}

} // namespace
