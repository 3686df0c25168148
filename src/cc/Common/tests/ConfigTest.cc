/*
 * Exercises configuration from parsing to start-up: precedence, aliases, errors, help and version
 * output, the life of the descriptions, and the log level. The fixture registers the options,
 * parse() supplies the arguments, and DefaultPolicy::init() then applies the result to the logger.
 * Calls that end the process run in a child, so only their output and exit status are seen here.
 * Tests that loop over configurations repeat the sequence of cleanup(), new properties and
 * init_options() for each case, because descriptions and properties are process-wide.
 */
#include "Common/ProgramOptions.h"

#include "Common/Config.h"

#include "Common/Logger.h"
#include "Common/ProcInfo.h"
#include "Common/System.h"
#include "Common/TermInfo.h"
#include "Common/Version.h"
#include "Common/tests/LogCapture.h"
#include "Common/tests/TempDir.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <unistd.h>

using namespace Cindral;

namespace {

/// Resets the process configuration around each test and gives it an
/// install directory of its own, distinct from the working directory.
class ConfigTest : public testing::Test {
protected:
  void SetUp() override {
    // Creates only the directory: the default file is missing until a test writes it.
    boost::filesystem::create_directories(m_dir / "conf");
    m_saved_install_dir = System::install_dir;
    // Must be set before init_options(), which derives the default of --config from it.
    System::install_dir = m_dir.path();
    Config::cleanup();
    // Follows cleanup(), which leaves this pointer null; the readers refuse to work without
    // properties.
    Config::properties = new Properties();
    // A process-wide flag, reset so that a file loaded by an earlier test cannot be mistaken for
    // one loaded in this test.
    Config::file_loaded = false;
    Config::DefaultPolicy::init_options();
  }

  void TearDown() override {
    Config::cleanup();
    System::install_dir = m_saved_install_dir;
  }

  // The same path that init_options() works out for the fixture's install directory.
  String default_file() const { return m_dir / "conf/cindral.cfg"; }

  static void parse(std::vector<String> args) {
    // The program name goes in before any pointer is taken, since inserting at the front moves the
    // strings that the pointers refer to.
    args.insert(args.begin(), "prog");
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    // Ends the array as in main(). The count passed on comes from args and leaves this entry out.
    argv.push_back(nullptr);
    Config::parse_args(static_cast<int>(args.size()), argv.data());
  }

  /// Runs `parse` in a child whose standard output goes to a file, and
  /// returns that output once the child has exited with status 0.
  String exit_output(
      const std::vector<String>& args, const std::function<void()>& prepare = [] {}) {
    String out = m_dir / "stdout.txt";
    // Whatever `prepare` and `parse` change stays in the child. Normal exit also flushes stdout,
    // so the file is complete when it is read below; opening it with "w" drops the output of an
    // earlier call.
    EXPECT_EXIT(
        {
          prepare();
          freopen(out.c_str(), "w", stdout);
          parse(args);
        },
        testing::ExitedWithCode(0), "");
    return m_dir.read("stdout.txt");
  }

  TempDir m_dir{"config-test"};
  String m_saved_install_dir;
};

} // namespace

TEST_F(ConfigTest, MissingDefaultFileIsIgnored) {
  parse({});
  // The default path may be absent, unlike a file named with --config, and it is still recorded as
  // the file name.
  EXPECT_FALSE(Config::file_loaded);
  EXPECT_EQ(Config::filename, default_file());
  // This is the default of Cindral.Request.Timeout, the alias partner of "timeout"; the value
  // still counts as defaulted.
  EXPECT_EQ(Config::get<int32_t>("timeout"), 600000);
  EXPECT_TRUE(Config::defaulted("timeout"));
  EXPECT_EQ(Config::get<uint16_t>("DfsBroker.Hdfs.NameNode.Port"), 0);
  EXPECT_TRUE(Config::defaulted("DfsBroker.Hdfs.NameNode.Port"));
  EXPECT_FALSE(Config::has("Cindral.Network.Interface"));
  // A key that is absent is not defaulted either; the two questions have to be asked separately.
  EXPECT_FALSE(Config::defaulted("Cindral.Network.Interface"));
  // FsBroker.Timeout has no default and nothing set it, so the caller's fallback of 17 is
  // returned.
  EXPECT_EQ(Config::get<int32_t>("FsBroker.Timeout", 17), 17);
}

TEST_F(ConfigTest, MissingNamedFileIsAnError) {
  String missing = m_dir / "nowhere.cfg";
  try {
    parse({"--config", missing});
    // Reached only when parse() returns normally, which would otherwise let the test pass without
    // checking an error.
    ADD_FAILURE() << "accepted";
  } catch (Exception& e) {
    EXPECT_EQ(e.code(), Error::FILE_NOT_FOUND);
    // The message is the bare path, with no wrapping text around it.
    EXPECT_EQ(String(e.what()), missing);
  }
  EXPECT_FALSE(Config::file_loaded);
}

TEST_F(ConfigTest, FileValuesAndPrecedence) {
  // A heading in brackets is the prefix of the keys below it, so "Port" becomes FsBroker.Port.
  // Keys ahead of the first heading are written in full.
  m_dir.write("conf/cindral.cfg", "Cindral.Request.Timeout = 5000\n"
                                  "[FsBroker]\n"
                                  "Port = 1000\n"
                                  "Host = filehost\n"
                                  "[Cindral.RangeServer.CommitLog]\n"
                                  "RollLimit = 5m\n");
  // The port is given in both places to show which one wins; the host is given only in the file.
  parse({"--FsBroker.Port", "2000"});
  EXPECT_TRUE(Config::file_loaded);
  // Command line over file over default.
  EXPECT_EQ(Config::get<uint16_t>("FsBroker.Port"), 2000);
  EXPECT_EQ(Config::get<String>("FsBroker.Host"), "filehost");
  EXPECT_EQ(Config::get<String>("DfsBroker.Hdfs.NameNode.Host"), "default");
  // Aliases carry the file's values to their partners.
  EXPECT_EQ(Config::get<int32_t>("timeout"), 5000);
  EXPECT_FALSE(Config::defaulted("timeout"));
  // "5m" is 5 times 1,000,000, set under the RangeServer name and read here under its alias.
  EXPECT_EQ(Config::properties->get<int64_t>("Cindral.CommitLog.RollLimit"), 5000000);
  EXPECT_FALSE(Config::defaulted("Cindral.CommitLog.RollLimit"));
}

TEST_F(ConfigTest, CommandLineAliasWinsOverFile) {
  String file = m_dir.write("other.cfg", "Cindral.Request.Timeout = 5000\n"
                                         "Cindral.Logging.Level = error\n");
  // Both options are set under one name here and under the partner's name in the file, so
  // precedence has to hold across aliases, not only for equal keys.
  parse({"--config", file, "-t", "7", "--logging-level", "notice"});
  EXPECT_TRUE(Config::file_loaded);
  EXPECT_EQ(Config::filename, file);
  EXPECT_EQ(Config::get<int32_t>("timeout"), 7);
  EXPECT_EQ(Config::get<int32_t>("Cindral.Request.Timeout"), 7);
  // A value that arrives through an alias counts as given by the user.
  EXPECT_FALSE(Config::defaulted("Cindral.Request.Timeout"));
  EXPECT_EQ(Config::get<String>("Cindral.Logging.Level"), "notice");
}

TEST_F(ConfigTest, ParseErrors) {
  // An unknown option: wrapped twice, the library's text at the bottom.
  try {
    parse({"--no-such-option", "1"});
    ADD_FAILURE() << "accepted";
  } catch (Exception& e) {
    EXPECT_EQ(e.code(), Error::CONFIG_BAD_ARGUMENT);
    EXPECT_STREQ(e.what(), "parsing init arguments");
    // Stops the test if the chain is too short, before the pointer is followed on the next line.
    ASSERT_NE(e.prev, nullptr);
    EXPECT_STREQ(e.prev->what(), "parsing arguments");
    ASSERT_NE(e.prev->prev, nullptr);
    EXPECT_NE(String(e.prev->prev->what()).find("no-such-option"), String::npos);
  }

  // File errors come through unwrapped, named by the file; a directory is a file that cannot be
  // read.
  const char* bad_files[] = {"No.Such.Key = 1\n", "FsBroker.Port\n", "FsBroker.Port = 99999\n",
                             nullptr};
  for (const char* content : bad_files) {
    SCOPED_TRACE(content ? content : "a directory");
    // A failed parse may leave values behind, so each file starts from new properties and
    // descriptions.
    Config::cleanup();
    Config::properties = new Properties();
    Config::DefaultPolicy::init_options();
    String file = content ? m_dir.write("bad.cfg", content) : m_dir.path();
    try {
      parse({"--config", file});
      ADD_FAILURE() << "accepted";
    } catch (Exception& e) {
      EXPECT_EQ(e.code(), Error::CONFIG_BAD_CFG_FILE);
      if (content)
        EXPECT_EQ(String(e.what()).rfind(file + ": ", 0), 0u) << e.what();
      else
        EXPECT_EQ(String(e.what()), file + ": Is a directory");
      // No inner error is attached, in contrast to the unknown option above.
      EXPECT_EQ(e.prev, nullptr);
    }
  }
}

TEST_F(ConfigTest, HelpExitsBeforeTheFileIsRead) {
  // Naming a missing file is an error once the file is read, so exit status 0 shows that help came
  // first.
  String out = exit_output({"--help", "--config", m_dir / "missing.cfg"});
  EXPECT_NE(out.find("Usage: "), String::npos) << out;
  EXPECT_NE(out.find("Show this help message and exit"), String::npos);
  EXPECT_EQ(out.find("Config Properties"), String::npos);

  // Help wins over help-config and version.
  String all = exit_output({"--version", "--help-config", "-h"});
  // Identical text also shows that "-h" and "--help" do the same, whatever their place among the
  // arguments.
  EXPECT_EQ(all, out);
}

TEST_F(ConfigTest, HelpListsTheOptionsInOrder) {
  String out = exit_output({"--help"});
  const char* rows[] = {"-h [ --help ]",
                        "--help-config",
                        "--version",
                        "-v [ --verbose ]",
                        "--debug",
                        "--quiet",
                        "--silent",
                        "-l [ --logging-level ] arg (=info)",
                        "--config arg (=" /* the default path follows */,
                        "--induce-failure arg",
                        "-t [ --timeout ] arg"};
  // Each search begins where the previous row was found, so a row that appears only earlier fails.
  // This checks the order as well as the presence.
  size_t pos = 0;
  for (const char* row : rows) {
    size_t found = out.find(row, pos);
    // Stops at the first missing row, as the position for the next search would be meaningless.
    ASSERT_NE(found, String::npos) << row << " after position " << pos << "\n" << out;
    pos = found;
  }
  EXPECT_EQ(out.find("FsBroker.Port"), String::npos); // file keys are hidden
}

TEST_F(ConfigTest, HelpIsWrappedToTheTerminalWidth) {
  struct Case {
    int32_t columns;
    size_t min_longest, max_longest; // bounds of the longest output line
  };
  // Zero and negative widths fall back to at most 80 columns. With 132, some line must be longer
  // than 80, which shows that the width is used. The lower bound of 60 catches text wrapped far
  // too early.
  const Case cases[] = {{0, 60, 80}, {-1, 60, 80}, {132, 81, 132}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    // The changes are made in the child, so the cached terminal record keeps its real width for
    // the other cases and tests.
    String out = exit_output({"--help"}, [&] {
      // The descriptions are sized when first made, from the terminal record.
      const_cast<TermInfo&>(System::term_info()).num_cols = c.columns;
      // The fixture has already built descriptions at the old width, so they are dropped and made
      // again.
      Config::cleanup();
      Config::properties = new Properties();
      Config::DefaultPolicy::init_options();
    });
    std::istringstream lines(out);
    size_t longest = 0;
    for (String line; std::getline(lines, line);)
      longest = std::max(longest, line.size());
    EXPECT_GE(longest, c.min_longest) << out;
    EXPECT_LE(longest, c.max_longest) << out;
  }
}

TEST_F(ConfigTest, HelpConfigAndVersion) {
  // Given together, help-config takes precedence over version; the output starts with the
  // properties' title.
  String config = exit_output({"--help-config", "--version"});
  EXPECT_EQ(config.rfind("Config Properties:\n", 0), 0u) << config.substr(0, 200);
  EXPECT_NE(config.find("--Cindral.Connection.Retry.Interval arg (=10000)"), String::npos);
  EXPECT_NE(config.find("retry atempts"), String::npos);
  EXPECT_NE(config.find("--ThriftBroker.SlowQueryLog.LatencyThreshold"), String::npos);

  EXPECT_EQ(exit_output({"--version"}), String(version_string()) + "\n");
}

TEST_F(ConfigTest, ReadersNeedProperties) {
  // The readers check the pointer instead of creating properties on demand, so a read ahead of
  // set-up stops the process.
  Config::properties = nullptr;
  EXPECT_DEATH(
      {
        Logger::get()->out = stderr;
        Config::has("verbose");
      },
      "failed expectation: properties");
  EXPECT_DEATH(
      {
        Logger::get()->out = stderr;
        Config::get<int32_t>("timeout");
      },
      "failed expectation: properties");
}

TEST_F(ConfigTest, DescriptionsComeIntoBeingOnce) {
  // The fixture's init_options() has already made this description, so the title passed here has
  // no effect.
  PropertiesDesc& first = Config::file_desc("ignored");
  EXPECT_EQ(&first, &Config::file_desc());
  EXPECT_EQ(first.options().size(), 180u);
  EXPECT_EQ(Config::cmdline_hidden_desc().options().size(), 180u);

  EXPECT_FALSE(Config::allow_unregistered_options());
  // Setting returns the previous value, so this is still false while the new setting is true.
  EXPECT_FALSE(Config::allow_unregistered_options(true));
  EXPECT_TRUE(Config::allow_unregistered_options());
  String file = m_dir.write("unknown.cfg", "Some.Other.Key = x\n");
  parse({"--config", file});
  // An unregistered key has no declared type and is read as text.
  EXPECT_EQ(Config::get<String>("Some.Other.Key"), "x");
  // Process-wide, so it is switched off again for the tests that expect unknown keys to be
  // refused.
  Config::allow_unregistered_options(false);

  PropertiesDesc replacement("Mine");
  replacement.add_options()("only", Property::i32());
  // Passing a description replaces the current one, whereas passing a title, as below, leaves an
  // existing description alone.
  Config::cmdline_desc(replacement);
  EXPECT_EQ(Config::cmdline_desc().options().size(), 1u);
  std::ostringstream shown;
  shown << Config::cmdline_desc("ignored");
  EXPECT_EQ(shown.str().rfind("Mine:\n", 0), 0u) << shown.str();

  Config::cleanup();
  // All the pointers have to be null, because that is what makes the next use build new
  // descriptions.
  EXPECT_EQ(Config::properties, nullptr);
  EXPECT_EQ(Config::cmdline_descp, nullptr);
  EXPECT_EQ(Config::cmdline_hidden_descp, nullptr);
  EXPECT_EQ(Config::cmdline_positional_descp, nullptr);
  EXPECT_EQ(Config::file_descp, nullptr);
}

TEST_F(ConfigTest, InitAppliesVerbosityAndLevel) {
  struct Case {
    std::vector<String> args;
    int level;
    const char* logging_level;
    bool verbose;
    bool logged; // the start-up line, at the level in force
  };
  // --debug overrides a given level, and --quiet overrides -v. The start-up line needs verbose to
  // be on and a level of notice or more detailed, so "-v -l warn" writes nothing.
  const Case cases[] = {
      {{}, Logger::Priority::INFO, "info", false, false},
      {{"--debug", "-l", "error"}, Logger::Priority::DEBUG, "debug", false, false},
      {{"-v", "--quiet"}, Logger::Priority::INFO, "info", false, false},
      {{"-v"}, Logger::Priority::INFO, "info", true, true},
      {{"-v", "--debug"}, Logger::Priority::DEBUG, "debug", true, true},
      {{"-v", "-l", "warn"}, Logger::Priority::WARN, "warn", true, false},
      {{"-l", "fatal"}, Logger::Priority::FATAL, "fatal", false, false},
      {{"-l", "crit"}, Logger::Priority::CRIT, "crit", false, false},
      {{"-l", "alert"}, Logger::Priority::ALERT, "alert", false, false},
      {{"-l", "notice", "-v"}, Logger::Priority::NOTICE, "notice", true, true},
  };
  String saved_exe = System::exe_name;
  // The start-up line contains the executable's name, so it is fixed here and restored after the
  // loop.
  System::exe_name = "configtest";
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.args.size() << " args, level " << c.level);
    Config::cleanup();
    Config::properties = new Properties();
    Config::DefaultPolicy::init_options();
    parse(c.args);
    // Installed before init(), so that the level is set on the capturing writer and the start-up
    // line lands in it.
    LogCapture capture;
    // Leaves source positions out of the line, so the expected text does not depend on where the
    // message is logged.
    capture.writer()->show_line_numbers = false;
    Config::DefaultPolicy::init();
    int level = capture.writer()->level;
    EXPECT_EQ(level, c.level);
    // init() writes the outcome back to the properties: after "--debug -l error" the option reads
    // "debug".
    EXPECT_EQ(Config::get<String>("logging-level"), c.logging_level);
    EXPECT_EQ(Config::get<bool>("verbose"), c.verbose);
    String text = capture.text();
    if (!c.logged) {
      EXPECT_EQ(text, "");
    } else {
      // The product's name once, then the release's four numbers.
      String expected = format("%s %s : Initializing configtest (Cindral %d.%d.%d.%d)...\n",
                               Logger::priority_name[level], capture.writer()->name.c_str(),
                               CINDRAL_VERSION_MAJOR, CINDRAL_VERSION_MINOR, CINDRAL_VERSION_MICRO,
                               CINDRAL_VERSION_PATCH);
      EXPECT_EQ(text, expected);
    }
  }
  System::exe_name = saved_exe;
}

TEST_F(ConfigTest, UnknownLoggingLevelEndsTheProcess) {
  // Parsing accepts any text as the level; the name is checked only when init() applies it.
  parse({"--logging-level", "loud"});
  EXPECT_EXIT(
      {
        Logger::get()->out = stderr;
        Config::DefaultPolicy::init();
      },
      testing::ExitedWithCode(1), "ERROR .*init.*: unknown logging level: loud\n");
}

TEST_F(ConfigTest, InitErrorIsLoggedWithItsChain) {
  // Built by hand as a chain of two, with the inner error passed to the outer one as its cause.
  Exception inner(Error::CONFIG_BAD_VALUE, "inner text", __LINE__, __PRETTY_FUNCTION__, __FILE__);
  Exception outer(Error::CONFIG_BAD_ARGUMENT, "outer text", inner, __LINE__, __PRETTY_FUNCTION__,
                  __FILE__);
  // The outer text must come first and the inner one after it; the group between them in the
  // pattern allows for line breaks.
  EXPECT_EXIT(
      {
        Logger::get()->out = stderr;
        Config::Policy::on_init_error(outer);
      },
      testing::ExitedWithCode(1),
      "ERROR .*on_init_error.*: Cindral::Exception: outer text(.|\n)*inner text");
}
