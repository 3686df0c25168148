#include "ObjectSymbols.h"

#include <gtest/gtest.h>

using namespace Cindral::Testing;

namespace {

// The shared broker records and the peer-address printer need nothing beyond the foundation
// library and the C++ runtime: no messaging layer, no broker library.
const ObjectModuleRule Rules[] = {
    {"pread-parameters-object", true, Runtime::CxxRuntime, {}, {}},
    {"seek-parameters-object", true, Runtime::CxxRuntime, {}, {}},
    {"exists-response-object", true, Runtime::CxxRuntime, {}, {}},
    {"comm-address-object", true, Runtime::CxxRuntime, {}, {}},
};

TEST(FsBrokerUndefinedSymbols, ObjectModulesResolveAgainstTheFoundationLibrary) {
  ObjectSymbolChecker checker(CINDRAL_NM, read_object_manifest(CINDRAL_OBJECT_MANIFEST));
  for (const ObjectModuleRule& rule : Rules) {
    SCOPED_TRACE(rule.module);
    for (const std::string& problem : checker.check(rule))
      ADD_FAILURE() << problem;
  }
}

} // namespace
