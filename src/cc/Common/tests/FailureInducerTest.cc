/*
 * Drives a failure inducer with option strings of the form label:action:pass, several joined by
 * semicolons, and checks what happens on successive passes of a label. Passes are counted from 0,
 * and both maybe_fail and failure_signalled advance the count, so the order and number of calls
 * decide when an entry fires. Thrown codes are turned into plain integers by a small helper, which
 * lets tables compare whole runs of passes. Actions that end the process, and malformed options,
 * run in death tests because they would otherwise take the test binary down.
 */
#include "Common/FailureInducer.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/Stopwatch.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Cindral;

namespace {

/// What maybe_fail did on one pass: 0 when it let the pass through, else
/// the code thrown.
int pass(FailureInducer& inducer, const String& label, std::string* message = nullptr) {
  try {
    inducer.maybe_fail(label);
  } catch (Exception& e) {
    // The message is written just when something was thrown, so a caller's string stays as it was
    // on a pass that goes through.
    if (message)
      *message = e.what();
    return e.code();
  }
  return 0;
}

} // namespace

TEST(FailureInducer, ThrowCodesAndPasses) {
  // The length of passes sets how many times x is hit, and the index is the iteration. Codes take
  // C-style prefixes, so 0x10 gives 16 and 010 gives 8, while x:throw:010 fires at iteration 10. A
  // throw fires once: x:throw:1 gives 0, 45, 0, 0.
  struct {
    const char* option;
    std::vector<int> passes; // the outcome of each pass of x
  } cases[] = {
      {"x:throw(0x10):0", {16, 0, 0}},
      {"x:throw(0X1f):0", {31, 0}},
      {"x:throw(010):0", {8, 0}},
      {"x:throw(12):0", {12}},
      {"x:throw(-7:0", {-7}}, // no closing parenthesis needed
      {"x:throw:1", {0, Error::INDUCED_FAILURE, 0, 0}},
      {"x:throw:010", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 45, 0}}, // the pass is decimal
      {"y:throw:0", {0, 0}},                                  // another label
      {"x:throw(5):0;x:throw(6):0", {6, 0}},                  // the later item wins
      {"x:throw(5):1;y:exit:0", {0, 5}},
  };
  for (const auto& c : cases) {
    // A fresh inducer per case starts the pass counts at 0 again; a shared one would carry entries
    // and counts over.
    FailureInducer inducer;
    inducer.parse_option(c.option);
    std::vector<int> outcome;
    for (size_t i = 0; i < c.passes.size(); ++i)
      outcome.push_back(pass(inducer, "x"));
    EXPECT_EQ(c.passes, outcome) << c.option;
  }
}

TEST(FailureInducer, ThrownMessage) {
  FailureInducer inducer;
  inducer.parse_option("x:throw:1");
  std::string message;
  EXPECT_EQ(0, pass(inducer, "x"));
  EXPECT_EQ(45, pass(inducer, "x", &message));
  EXPECT_EQ("induced failure code '45' 'x' iteration=1", message);
}

TEST(FailureInducer, SignalledConditions) {
  // Unlike a throw, a signal stays on once its pass is reached: x:signal:2 answers false for
  // iterations 0 and 1 and true from 2 onwards.
  struct {
    const char* option;
    const char* label;
    std::vector<bool> answers;
  } cases[] = {
      {"x:signal:2", "x", {false, false, true, true, true}},
      {"fsstat-disk-full:signal:0", "fsstat-disk-full", {true, true, true}},
      {"x:throw:0", "x", {false, false}}, // other kinds only count
      {"x:signal:0", "y", {false, false}},
  };
  for (const auto& c : cases) {
    FailureInducer inducer;
    inducer.parse_option(c.option);
    std::vector<bool> answers;
    for (size_t i = 0; i < c.answers.size(); ++i)
      answers.push_back(inducer.failure_signalled(c.label));
    EXPECT_EQ(c.answers, answers) << c.option;
  }

  // Counting through failure_signalled moves a throw entry past its pass.
  FailureInducer inducer;
  // The two failure_signalled calls use up iterations 0 and 1, so maybe_fail runs as iteration 2
  // and the throw set for 1 no longer fires.
  inducer.parse_option("x:throw:1");
  EXPECT_FALSE(inducer.failure_signalled("x"));
  EXPECT_FALSE(inducer.failure_signalled("x"));
  EXPECT_EQ(0, pass(inducer, "x"));
}

TEST(FailureInducer, PauseOnceThenCount) {
  LogCapture capture;
  capture.writer()->show_line_numbers = false;
  FailureInducer inducer;
  inducer.parse_option("x:pause(250):0;z:pause:0");
  Stopwatch watch;
  watch.start();
  inducer.maybe_fail("x");
  watch.stop();
  // Just a lower bound is checked, since a loaded machine may sleep longer than the 250
  // milliseconds asked for.
  EXPECT_GE(watch.elapsed(), 0.25);
  inducer.maybe_fail("x");
  inducer.maybe_fail("z");
  std::string log = capture.text();
  EXPECT_NE(std::string::npos,
            log.find("INFO  : Induced pause at 'x' iteration=0 for 250 milliseconds\n"))
      << log;
  // Equal first and last positions mean one occurrence, because the check above has already ruled
  // out none.
  EXPECT_EQ(log.find("at 'x'"), log.rfind("at 'x'")) << "paused twice";
  EXPECT_NE(std::string::npos, log.find("Induced pause at 'z' iteration=0 for 0 milliseconds"));
}

TEST(FailureInducer, ClearRemovesEverything) {
  FailureInducer inducer;
  inducer.parse_option("x:throw:0;s:signal:0");
  inducer.clear();
  EXPECT_EQ(0, pass(inducer, "x"));
  EXPECT_FALSE(inducer.failure_signalled("s"));
}

TEST(FailureInducerDeathTest, ExitAndSignalEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit is due at iteration 0 and the signal at iteration 1, hence [01] in the pattern. The
  // closing exit(0) gives a run in which nothing fired a status other than the expected 1.
  for (const char* option : {"x:exit:0", "x:signal:1"}) {
    EXPECT_EXIT(
        {
          Logger::get()->out = stderr;
          Logger::get()->show_line_numbers = false;
          FailureInducer inducer;
          inducer.parse_option(option);
          inducer.maybe_fail("x");
          inducer.maybe_fail("x");
          inducer.maybe_fail("x");
          exit(0);
        },
        testing::ExitedWithCode(1), "ERROR .* : induced failure code '0' 'x' iteration=[01]\n")
        << option;
  }
}

TEST(FailureInducerDeathTest, MalformedItemsAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A failed expectation aborts the process, so the child must die by SIGABRT with the failed
  // condition in its output. The type is matched as a whole word: exits is rejected although it
  // starts with exit.
  struct {
    const char* option;
    const char* condition;
  } cases[] = {
      {"a:signal:0;", "istr != 0"}, // the empty last item
      {"nocolon", "istr != 0"},
      {"x:exit", "istr != 0"},
      {"", "istr != 0"},
      {"x:bogus:0", "!\"Unknown failure type\""},
      {"x:exits:0", "!\"Unknown failure type\""},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          Logger::get()->out = stderr;
          FailureInducer inducer;
          inducer.parse_option(c.option);
        },
        testing::KilledBySignal(SIGABRT), std::string("failed expectation: ") + c.condition)
        << c.option;
  }
}
