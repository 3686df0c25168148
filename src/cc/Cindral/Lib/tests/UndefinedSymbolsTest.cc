#include "ObjectSymbols.h"

#include <gtest/gtest.h>

using namespace Cindral::Testing;

namespace {

const ObjectModuleRule Rules[] = {
    // The generic block header is the outside piece a linking program supplies.
    {"block-header-cellstore-object",
     true,
     Runtime::CxxRuntime,
     {"Cindral::BlockHeader::.*", "typeinfo for Cindral::BlockHeader"},
     {"Cindral::BlockHeader::BlockHeader(unsigned short, char const*)",
      "Cindral::BlockHeader::~BlockHeader()", "Cindral::BlockHeader::encoded_length()",
      "Cindral::BlockHeader::encode(unsigned char**)",
      "Cindral::BlockHeader::decode(unsigned char const**, unsigned long*)",
      "Cindral::BlockHeader::write_header_checksum(unsigned char*)",
      "Cindral::BlockHeader::equals(Cindral::BlockHeader const&) const",
      "typeinfo for Cindral::BlockHeader"}},
    {"table-parts-object", true, Runtime::CxxRuntime, {}, {}},
    // The nested records come from the linking program too; whether the compiler calls their
    // members directly depends on inlining, so they are allowed but not required.
    {"recovery-plan-object",
     true,
     Runtime::CxxRuntime,
     {"Cindral::Lib::RangeServerRecovery::(First|Second)PlanRecord::.*"},
     {}},
    {"fetch-result-parameters-object", true, Runtime::CxxRuntime, {}, {}},
    {"table-split-printer-object", false, Runtime::CxxRuntime, {}, {}},
    {"namespace-flag-object", false, Runtime::CxxRuntime, {}, {}},
};

TEST(UndefinedSymbolsTest, ObjectModulesLeaveOnlyTheIntendedSymbolsUndefined) {
  expect_intended_undefined_symbols(Rules);
}

} // namespace
