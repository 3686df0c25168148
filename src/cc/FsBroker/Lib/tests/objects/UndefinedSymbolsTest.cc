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
  expect_intended_undefined_symbols(Rules);
}

} // namespace
