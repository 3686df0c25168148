/*
 * Checks how exceptions are chained, copied, printed and raised through the macros. Small
 * factories build chains of known depth, and the rendering and copy tests compare them with fixed
 * texts. The macro tests then follow an error from the raise site to the handler: what code,
 * message and position it carries, what gets logged, and when an expectation aborts the process.
 * Several tests adjust the log writer through a capture object, because its line-number flag
 * changes how exceptions are printed too.
 */
#include "Common/Exception.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <sstream>
#include <stdexcept>

using namespace Cindral;

namespace {

// Prints an exception under a chosen line-number setting. The flag belongs to the log writer, not
// to the exception, so it has to be set before the exception is streamed.
std::string render(const Exception& e, bool show_line_numbers) {
  LogCapture capture;
  capture.writer()->show_line_numbers = show_line_numbers;
  std::ostringstream out;
  out << e;
  return out.str();
}

// A three-deep chain: an overrun wrapped with the same code, wrapped again
// with a new one.
Exception overrun() {
  return Exception(Error::SERIALIZATION_INPUT_OVERRUN, "Need 4 bytes but only 3 remain", 20,
                   "uint32_t decode_i32()", "/home/x/src/cc/Common/Serialization.h");
}

// The inner exception is a temporary that is gone once this returns, so the outer one has to hold
// its own copy for the chain to stay readable.
Exception wrapped_overrun() {
  return Exception(Error::SERIALIZATION_INPUT_OVERRUN, "decoding comm header", overrun(), 30,
                   "void Reader::read()", "/home/x/src/cc/AsyncComm/Reader.cc");
}

Exception three_deep() {
  return Exception(Error::COMM_BAD_HEADER, "bad", wrapped_overrun(), 40, "void Handler::handle()",
                   "Handler.cc");
}

struct RenderCase {
  const char* name;
  // A plain function pointer, so both the named factories and lambdas without captures fit, and
  // each case builds its exception only when it runs.
  Exception (*make)();
  bool show_line_numbers;
  const char* expected;
};

// The first line never shows a position; an outer exception that has one gets a separate "at"
// line. A chained exception prints its code text only where the code differs from the one above
// it, which is why the innermost overrun ends without one in the three-deep case. The copy test
// picks the fourth case by index, so new cases belong at the end.
const RenderCase render_cases[] = {
    {"no location", [] { return Exception(Error::PROTOCOL_ERROR, "plain"); }, true,
     "Cindral::Exception: plain - CINDRAL protocol error"},
    {"no location, chained", [] { return Exception(Error::PROTOCOL_ERROR, "outer", overrun()); },
     true,
     "Cindral::Exception: outer - CINDRAL protocol error\n"
     "\tat uint32_t decode_i32() (/home/x/src/cc/Common/Serialization.h:20): "
     "Need 4 bytes but only 3 remain - SERIALIZATION input buffer overrun"},
    {"same code down the chain", wrapped_overrun, true,
     "Cindral::Exception: decoding comm header - SERIALIZATION input buffer overrun\n"
     "\tat void Reader::read() (/home/x/src/cc/AsyncComm/Reader.cc:30)\n"
     "\tat uint32_t decode_i32() (/home/x/src/cc/Common/Serialization.h:20): "
     "Need 4 bytes but only 3 remain"},
    {"code changes below the top", three_deep, true,
     "Cindral::Exception: bad - COMM bad header\n"
     "\tat void Handler::handle() (Handler.cc:40)\n"
     "\tat void Reader::read() (/home/x/src/cc/AsyncComm/Reader.cc:30): "
     "decoding comm header - SERIALIZATION input buffer overrun\n"
     "\tat uint32_t decode_i32() (/home/x/src/cc/Common/Serialization.h:20): "
     "Need 4 bytes but only 3 remain"},
    {"line numbers off", three_deep, false,
     "Cindral::Exception: bad - COMM bad header\n"
     "\tat void Handler::handle() (Handler.cc)\n"
     "\tat void Reader::read() (src/cc/AsyncComm/Reader.cc): "
     "decoding comm header - SERIALIZATION input buffer overrun\n"
     "\tat uint32_t decode_i32() (src/cc/Common/Serialization.h): "
     "Need 4 bytes but only 3 remain"},
    {"null function and file",
     [] { return Exception(5, "outer", Exception(5, "inner"), 7, nullptr, nullptr); }, true,
     "Cindral::Exception: outer - CINDRAL local i/o error\n"
     "\tat - (-:7)\n"
     "\tat - (-:0): inner"},
    {"null function and file, line numbers off",
     [] { return Exception(5, "outer", Exception(5, "inner"), 7, nullptr, nullptr); }, false,
     "Cindral::Exception: outer - CINDRAL local i/o error\n"
     "\tat - ()\n"
     "\tat - (): inner"},
    {"unregistered code", [] { return Exception(0x10005, "odd", 3, "f()", "f.cc"); }, true,
     "Cindral::Exception: odd - ERROR NOT REGISTERED\n\tat f() (f.cc:3)"},
};

} // namespace

TEST(ExceptionTest, Rendering) {
  for (const RenderCase& c : render_cases)
    EXPECT_EQ(c.expected, render(c.make(), c.show_line_numbers)) << c.name;
}

// Unlike streaming, this joins the messages without positions and adds the code text only to the
// outermost one, even though the code changes further down the chain.
TEST(ExceptionTest, RenderMessages) {
  std::ostringstream out;
  three_deep().render_messages(out, "; ");
  EXPECT_EQ("bad - COMM bad header; decoding comm header; Need 4 bytes but only 3 remain",
            out.str());
}

// The path is cut so that it starts at "src/cc/". A path without that part comes back whole, and
// an exception without a file gives an empty string rather than null.
TEST(ExceptionTest, RelativeFileName) {
  EXPECT_STREQ("src/cc/Common/Error.cc",
               relative_fname(Exception(0, "", 1, "f", "/a/src/cc/Common/Error.cc")));
  EXPECT_STREQ("src/cc/x.cc", relative_fname(Exception(0, "", 1, "f", "src/cc/x.cc")));
  EXPECT_STREQ("/a/b/x.cc", relative_fname(Exception(0, "", 1, "f", "/a/b/x.cc")));
  EXPECT_STREQ("", relative_fname(Exception(0, "")));
}

TEST(ExceptionTest, CopiesOwnAnIndependentChain) {
  auto source = std::make_unique<Exception>(three_deep());
  Exception copy(*source);
  // Starts with a chain of its own, so the assignment has to replace an existing chain and not
  // just fill an empty one.
  Exception assigned(Error::OK, "to be replaced", overrun());
  assigned = *source;
  // Destroys the original before anything is checked; a copy that merely shared its chain would
  // now point to freed memory.
  source.reset();

  for (const Exception* e : {&copy, &assigned}) {
    EXPECT_STREQ("bad", e->what());
    EXPECT_EQ(Error::COMM_BAD_HEADER, e->code());
    ASSERT_NE(nullptr, e->prev);
    ASSERT_NE(nullptr, e->prev->prev);
    EXPECT_STREQ("Need 4 bytes but only 3 remain", e->prev->prev->what());
    EXPECT_EQ(nullptr, e->prev->prev->prev);
    EXPECT_EQ(render_cases[3].expected, render(*e, true));
  }
  // The two copies must not share nodes with each other either.
  EXPECT_NE(copy.prev, assigned.prev);

  const Exception& same = assigned;
  // Self-assignment must leave the chain intact. An operator that freed the old chain before
  // copying would lose it here.
  assigned = same;
  EXPECT_EQ(render_cases[3].expected, render(assigned, true));
}

TEST(ExceptionTest, ThrowMacrosRecordTheRaiseSite) {
  int line = 0;
  try {
    // Has to stay directly above the throw, since the recorded position is compared with the next
    // line.
    line = __LINE__ + 1;
    CINDRAL_THROWF(Error::FILE_NOT_FOUND, "no %s at %d", "file", 7);
  } catch (Exception& e) {
    EXPECT_EQ(Error::FILE_NOT_FOUND, e.code());
    EXPECT_STREQ("no file at 7", e.what());
    EXPECT_EQ(line, e.line());
    EXPECT_STREQ(__FILE__, e.file());
    // Searches for the test name only, because the full spelling of a function's signature differs
    // between compilers.
    EXPECT_NE(nullptr, strstr(e.func(), "ThrowMacrosRecordTheRaiseSite"));
  }

  try {
    try {
      CINDRAL_THROW(Error::COMM_SEND_ERROR, String("inner"));
    } catch (Exception& e) {
      line = __LINE__ + 1;
      // The new exception records the position of this rethrow, while the caught one stays
      // reachable through prev with its own code and message.
      CINDRAL_THROW2F(Error::PROTOCOL_ERROR, e, "outer %d", 2);
    }
  } catch (Exception& e) {
    EXPECT_STREQ("outer 2", e.what());
    EXPECT_EQ(line, e.line());
    ASSERT_NE(nullptr, e.prev);
    EXPECT_EQ(Error::COMM_SEND_ERROR, e.prev->code());
    EXPECT_STREQ("inner", e.prev->what());
  }

  EXPECT_THROW(CINDRAL_THROW2(1, Exception(2, "x"), "y"), Exception);
}

namespace {

struct Unknown {};

} // namespace

// An escaping Exception keeps its code and becomes the chained cause. Standard exceptions are
// turned into a new Exception without a cause, so the text of a general one is put in front of the
// message instead. bad_alloc is itself a std::exception, yet it must get its own code and not the
// general one.
TEST(ExceptionTest, TryWrapConvertsWhatEscapes) {
  struct Case {
    const char* name;
    void (*statement)();
    int code;
    const char* message;
    bool chained;
  };
  const Case cases[] = {
      {"exception", [] { CINDRAL_THROW(Error::COMM_POLL_ERROR, "inner"); }, Error::COMM_POLL_ERROR,
       "decoding comm header", true},
      {"bad_alloc", [] { throw std::bad_alloc(); }, Error::BAD_MEMORY_ALLOCATION,
       "decoding comm header", false},
      {"std::exception", [] { throw std::runtime_error("boom"); }, Error::EXTERNAL,
       "caught std::exception: boom decoding comm header", false},
  };
  for (const Case& c : cases) {
    try {
      CINDRAL_TRY("decoding comm header", c.statement());
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (Exception& e) {
      EXPECT_EQ(c.code, e.code()) << c.name;
      EXPECT_STREQ(c.message, e.what()) << c.name;
      EXPECT_EQ(c.chained, e.prev != nullptr) << c.name;
      EXPECT_NE(0, e.line()) << c.name;
    }
  }
}

// An object of unknown type is logged and then passed on with its type unchanged, not converted to
// an Exception.
TEST(ExceptionTest, TryWrapLogsAndRethrowsUnknownObjects) {
  LogCapture capture;
  capture.writer()->show_line_numbers = false;
  EXPECT_THROW(CINDRAL_TRY(String("reading"), throw Unknown()), Unknown);
  EXPECT_EQ("ERROR  : caught unknown exception reading\n", capture.text());

  // At this level the error line is suppressed but the object still escapes, so the captured text
  // remains the single line from before.
  capture.writer()->level = Logger::Priority::CRIT;
  EXPECT_THROW(CINDRAL_TRY("reading", throw 42), int);
  EXPECT_EQ("ERROR  : caught unknown exception reading\n", capture.text());
}

TEST(ExceptionTest, TryWrapPassesSuccessThrough) {
  int n = 0;
  // The comma between the increments is not inside parentheses, so this also shows that the macro
  // accepts such statements and runs both parts.
  CINDRAL_TRY("counting", ++n, ++n);
  EXPECT_EQ(2, n);
}

TEST(ExceptionTest, ExpectationWithCodeThrowsWithoutLogging) {
  LogCapture capture;
  const char* host = "nowhere";
  try {
    CINDRAL_EXPECT_CODE(host == nullptr, Error::BAD_DOMAIN_NAME);
    ADD_FAILURE() << "nothing thrown";
  } catch (Exception& e) {
    EXPECT_EQ(Error::BAD_DOMAIN_NAME, e.code());
    EXPECT_STREQ("failed expectation: host == nullptr", e.what());
  }
  EXPECT_EQ("", capture.text());
  // Stands outside the try block, so a throw from a condition that holds would fail the test.
  CINDRAL_EXPECT_CODE(host != nullptr, Error::BAD_DOMAIN_NAME);
}

TEST(ExceptionTest, ExpectationHoldsQuietly) {
  LogCapture capture;
  CINDRAL_EXPECT(1 + 1 == 2);
  EXPECT_EQ("", capture.text());
}

TEST(ExceptionDeathTest, FailedExpectationLogsFatalAndAborts) {
  // In this style the child process starts the test program afresh instead of continuing from a
  // fork, which suits programs that may have threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The offset reaches the expectation inside the block below; adding or removing lines in between
  // breaks the match.
  int line = __LINE__ + 4;
  // Death tests match the child's stderr, so the block sends the log there first. These logger
  // changes stay in the child. The parentheses and plus signs are escaped because the expected
  // text is a regular expression.
  EXPECT_EXIT(
      {
        Logger::get()->out = stderr;
        CINDRAL_EXPECT(1 + 1 == 3);
      },
      testing::KilledBySignal(SIGABRT),
      "FATAL .* : \\(" + std::string(__FILE__) + ":" + std::to_string(line) +
          "\\) failed expectation: 1 \\+ 1 == 3\n");
  EXPECT_EXIT(
      {
        Logger::get()->out = stderr;
        Logger::get()->show_line_numbers = false;
        CINDRAL_EXPECT(false);
      },
      testing::KilledBySignal(SIGABRT), "FATAL .* : failed expectation: false\n");
}

TEST(ExceptionTest, FailedExpectationThrowsWhenTheSignalIsIgnored) {
  LogCapture capture;
  capture.writer()->show_line_numbers = false;
  // With the signal ignored, the process survives the failed expectation and reaches the throw
  // behind it. The setting is process-wide, so the previous handler is put back at the end for the
  // tests that follow.
  auto previous = signal(SIGABRT, SIG_IGN);
  try {
    CINDRAL_EXPECT(sizeof(int) == 0);
    ADD_FAILURE() << "nothing thrown";
  } catch (Exception& e) {
    EXPECT_EQ(Error::FAILED_EXPECTATION, e.code());
    EXPECT_STREQ("failed expectation: sizeof(int) == 0", e.what());
  }
  // Below FATAL nothing is logged, but the signal is raised all the same.
  capture.writer()->level = -1;
  EXPECT_THROW(CINDRAL_EXPECT(false), Exception);
  signal(SIGABRT, previous);
  // Only the first failure appears, since the second ran with the level lowered.
  EXPECT_EQ("FATAL  : failed expectation: sizeof(int) == 0\n", capture.text());
}
