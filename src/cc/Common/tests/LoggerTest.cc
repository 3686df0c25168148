/*
 * Pins down the exact lines that the log writer and the CINDRAL logging macros produce: level
 * name, source prefix, cut length and wholeness under threads. The in-process tests hold a
 * LogCapture, which points the shared writer at a temporary file and puts its fields back
 * afterwards, so a flag or level changed in one test does not reach the next. The fatal forms end
 * the process, so they run in child processes through EXPECT_EXIT, with the writer sent to stderr,
 * where the expected pattern is looked for.
 */
#include "Common/Logger.h"
#include "Common/Exception.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <barrier>
#include <csignal>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

using namespace Cindral;

// No test here calls Logger::initialize before the writer exists, so the
// executable's name stays empty: the level name is followed by two blanks.

TEST(LoggerTest, LineShape) {
  LogCapture capture;
  capture.writer()->log_string(Logger::Priority::NOTICE, "hello");
  EXPECT_EQ("NOTICE  : hello\n", capture.text());

  // Outside test mode a number and a blank come before the level name. The capture still holds the
  // first line, so the pattern has to match both.
  capture.writer()->test_mode = false;
  capture.writer()->log_string(Logger::Priority::WARN, "stamped");
  std::string text = capture.text();
  EXPECT_TRUE(std::regex_match(text, std::regex("NOTICE  : hello\n[0-9]+ WARN  : stamped\n")))
      << text;
}

TEST(LoggerTest, TheNameIsFixedWhenTheWriterIsCreated) {
  LogCapture capture;
  // The writer already exists, made at the latest by the capture, so the new name reaches
  // logger_name but not the writer's own copy. The lines that later tests expect therefore keep
  // their empty name.
  Logger::initialize("late");
  EXPECT_EQ("late", Logger::logger_name);
  EXPECT_EQ("", capture.writer()->name);
  EXPECT_EQ(Logger::get(), capture.writer());
}

TEST(LoggerTest, LevelNames) {
  LogCapture capture;
  // log_string only writes, even at FATAL. If it ended the process as the CINDRAL_FATAL forms do,
  // the loop would stop at its first level.
  for (int level = Logger::Priority::FATAL; level <= Logger::Priority::DEBUG; ++level)
    capture.writer()->log_string(level, "x");
  EXPECT_EQ("FATAL  : x\nALERT  : x\nCRIT  : x\nERROR  : x\nWARN  : x\nNOTICE  : x\n"
            "INFO  : x\nDEBUG  : x\n",
            capture.text());
}

TEST(LoggerTest, PrintfEntriesAndDebug) {
  LogCapture capture;
  capture.writer()->log(Logger::Priority::INFO, "%d-%s", 7, "up");
  capture.writer()->debug("%s", "dbg");
  EXPECT_EQ("INFO  : 7-up\nDEBUG  : dbg\n", capture.text());
}

TEST(LoggerTest, LinePrefixFollowsTheLineNumberFlag) {
  LogCapture capture;
  // The two log lines below must stay directly under this one: the first is expected at `line`,
  // the second at `line + 1`. Even a comment put between them breaks the expected text.
  int line = __LINE__ + 1;
  CINDRAL_INFOF("count=%d", 3);
  CINDRAL_WARN("plain");
  capture.writer()->show_line_numbers = false;
  CINDRAL_INFOF("count=%d", 4);
  // The plain form must not treat its text as a format, or the %s and %n here would read arguments
  // that were never passed.
  CINDRAL_WARN(String("plain 100% as is %s %n"));
  std::string where = std::string("(") + __FILE__ + ":";
  EXPECT_EQ("INFO  : " + where + std::to_string(line) + ") count=3\n" + "WARN  : " + where +
                std::to_string(line + 1) + ") plain\n" +
                "INFO  : count=4\n"
                "WARN  : plain 100% as is %s %n\n",
            capture.text());
}

TEST(LoggerTest, StreamForm) {
  LogCapture capture;
  // Keep the stream line directly below, as its number is counted from here. Turning line numbers
  // off later drops the file and line but leaves the function name, which is TestBody inside a
  // GoogleTest test.
  int line = __LINE__ + 1;
  CINDRAL_NOTICE_OUT << "a=" << 1 << " b=" << 2.5 << CINDRAL_END;
  capture.writer()->show_line_numbers = false;
  CINDRAL_ERROR_OUT << Exception(Error::PROTOCOL_ERROR, "bad") << CINDRAL_END;
  EXPECT_EQ("NOTICE  : TestBody (" + std::string(__FILE__) + ":" + std::to_string(line) +
                "): a=1 b=2.5\n"
                "ERROR  : TestBody: Cindral::Exception: bad - CINDRAL protocol error\n",
            capture.text());
}

TEST(LoggerTest, CutLengths) {
  LogCapture capture;
  capture.writer()->show_line_numbers = false;
  const std::string big(20000, 'x');
  struct Case {
    const char* name;
    void (*log)(const std::string&);
    size_t length;
  };
  const Case cases[] = {
      {"printf entry", [](const std::string& s) { Logger::get()->log(6, "%s", s.c_str()); }, 16383},
      {"plain form", [](const std::string& s) { CINDRAL_INFO(s); }, 16383},
      {"printf form", [](const std::string& s) { CINDRAL_INFOF("%s", s.c_str()); }, 20000},
      {"stream form", [](const std::string& s) { CINDRAL_INFO_OUT << s << CINDRAL_END; }, 4096},
  };
  for (const Case& c : cases) {
    // The capture accumulates, so cutting off what was there before leaves just the line of this
    // case.
    std::string before = capture.text();
    c.log(big);
    std::string line = capture.text().substr(before.size());
    const std::string head = "INFO  : ";
    ASSERT_EQ(0u, line.find(head)) << c.name;
    // The newline survives the cut. For the stream form that is 8 characters of head + 4096 of
    // text + 1 = 4105.
    EXPECT_EQ(head.size() + c.length + 1, line.size()) << c.name;
  }
}

TEST(LoggerTest, DisabledLevelsCostNoFormatting) {
  LogCapture capture;
  capture.writer()->level = Logger::Priority::WARN;
  int evaluated = 0;
  auto arg = [&] { return ++evaluated; };
  // The two INFO forms and the DEBUG one lie below WARN and must skip their arguments altogether.
  // Only the WARN line calls arg(), which leaves the counter at 1.
  CINDRAL_INFOF("%d", arg());
  CINDRAL_DEBUG(std::to_string(arg()));
  CINDRAL_INFO_OUT << arg() << CINDRAL_END;
  CINDRAL_WARNF("%d", arg());
  EXPECT_EQ(1, evaluated);
  std::string text = capture.text();
  EXPECT_NE(std::string::npos, text.find("WARN  : "));
  EXPECT_EQ(std::string::npos, text.find("INFO"));
}

TEST(LoggerTest, ConcurrentLinesNeverInterleave) {
  LogCapture capture;
  capture.writer()->show_line_numbers = false;
  const int threads = 8, lines = 200;
  // Releases the eight threads together, so that their writes overlap as much as possible.
  std::barrier start(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      start.arrive_and_wait();
      // Length and letter both identify the thread: thread 3 writes 103 times 'd'. A line mixed
      // from two threads fails on one or the other.
      std::string payload(100 + t, static_cast<char>('a' + t));
      for (int i = 0; i < lines; ++i)
        CINDRAL_INFOF("%s", payload.c_str());
    });
  // All writers must be done before text() is called, because it moves the position of the file
  // they write to.
  for (auto& w : workers)
    w.join();
  std::istringstream in(capture.text());
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    ASSERT_EQ(0u, line.find("INFO  : "));
    std::string payload = line.substr(8);
    ASSERT_FALSE(payload.empty());
    EXPECT_EQ(100u + (payload[0] - 'a'), payload.size());
    EXPECT_EQ(std::string::npos, payload.find_first_not_of(payload[0]));
  }
  EXPECT_EQ(threads * lines, count);
}

TEST(LoggerDeathTest, FatalLogsThenAborts) {
  // The threadsafe style starts the test program afresh for the child, so the changes to the
  // writer inside the statement never touch this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Logger::get()->out = stderr;
        Logger::get()->show_line_numbers = false;
        CINDRAL_FATALF("stop %d", 1);
      },
      testing::KilledBySignal(SIGABRT), "FATAL  : stop 1\n");
  EXPECT_EXIT(
      {
        Logger::get()->out = stderr;
        Logger::get()->show_line_numbers = false;
        CINDRAL_FATAL_OUT << "stop " << 2 << CINDRAL_END;
      },
      testing::KilledBySignal(SIGABRT), "FATAL  : TestBody: stop 2\n");
  EXPECT_EXIT(
      {
        Logger::get()->out = stderr;
        CINDRAL_FATAL("stop 3");
      },
      testing::KilledBySignal(SIGABRT), "FATAL  : \\(.*\\) stop 3\n");
}

TEST(LoggerDeathTest, FatalEndsTheProcessEvenWhenTheSignalIsIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs the printf, stream and plain forms in turn. The pattern ends in $, so a child that
  // survived its fatal line would fail twice: by printing "went on" after it, and by leaving
  // through exit(0) instead of SIGABRT.
  for (int form = 0; form < 3; ++form) {
    EXPECT_EXIT(
        {
          Logger::get()->out = stderr;
          Logger::get()->show_line_numbers = false;
          signal(SIGABRT, SIG_IGN);
          if (form == 0)
            CINDRAL_FATALF("stop %d", form);
          else if (form == 1)
            CINDRAL_FATAL_OUT << "stop " << form << CINDRAL_END;
          else
            CINDRAL_FATAL("stop 2");
          fprintf(stderr, "went on\n");
          exit(0);
        },
        testing::KilledBySignal(SIGABRT), "stop " + std::to_string(form) + "\n$")
        << "form " << form;
  }
}
