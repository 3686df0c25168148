#include "ObjectSymbols.h"

#include <gtest/gtest.h>

using namespace Cindral::Testing;

namespace {

const ObjectModuleRule Rules[] = {
    // Only the C library: flushing the streams and juggling descriptors.
    {"console-output-squelcher-object",
     false,
     Runtime::CLibrary,
     {},
     {"fflush", "dup", "dup2", "close"}},
    {"command-interpreter-object", true, Runtime::CxxRuntime, {}, {}},
    // Pure functions: nothing at all.
    {"murmurhash2-object", false, Runtime::None, {}, {}},
    {"event-mask-names-object", false, Runtime::None, {}, {}},
};

TEST(UndefinedSymbolsTest, ObjectModulesLeaveOnlyTheIntendedSymbolsUndefined) {
  expect_intended_undefined_symbols(Rules);
}

} // namespace
