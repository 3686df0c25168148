/*
 * Checks the table of options that DefaultPolicy registers: names, order, value types, defaults
 * and help texts. The fixture gives each test a made-up install directory and empty properties,
 * and puts the directory back afterwards. Tests that only inspect descriptions stop after
 * init_options(); the test of values also parses an empty command line, which is what brings the
 * defaults into the properties. Expected rows come from tables in the tests and from a data file
 * of keys and types.
 */
#include "Common/ProgramOptions.h"

#include "Common/Config.h"

#include "Common/Logger.h"
#include "Common/ProcInfo.h"
#include "Common/System.h"
#include "Common/tests/TempDir.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace Cindral;
namespace po = boost::program_options;

namespace {

/// The value type an option was declared with, "none" for a pure switch.
String type_of(const po::option_description& option) {
  // The library hides the value type behind a common base class, so it is found by trying a cast
  // to each type in turn. A failed pointer cast gives null and the next one is tried.
  const po::value_semantic* semantic = option.semantic().get();
  if (dynamic_cast<const po::typed_value<String>*>(semantic))
    return "String";
  if (dynamic_cast<const po::typed_value<Strings>*>(semantic))
    return "Strings";
  if (dynamic_cast<const po::typed_value<bool>*>(semantic))
    return "bool";
  if (dynamic_cast<const po::typed_value<uint16_t>*>(semantic))
    return "uint16_t";
  if (dynamic_cast<const po::typed_value<int32_t>*>(semantic))
    return "int32_t";
  if (dynamic_cast<const po::typed_value<int64_t>*>(semantic))
    return "int64_t";
  if (dynamic_cast<const po::typed_value<double>*>(semantic))
    return "double";
  // Switches end here, and so would an option of a type not tried above. The latter then fails the
  // comparison with its listed type instead of passing unnoticed.
  return "none";
}

// Isolates the tests from each other: the configuration and the install directory are
// process-wide, so whatever one test registers or changes would otherwise reach the next.
class ConfigOptionTableTest : public testing::Test {
protected:
  void SetUp() override {
    m_saved_install_dir = System::install_dir;
    System::install_dir = "/opt/cindral-test";
    // Must come before the new properties, since cleanup() resets that pointer to null along with
    // the descriptions. Dropping the old descriptions also makes init_options() build them for the
    // directory set above.
    Config::cleanup();
    Config::properties = new Properties();
  }

  void TearDown() override {
    Config::cleanup();
    // Put back even when a test has changed or cleared the directory itself.
    System::install_dir = m_saved_install_dir;
  }

  /// Registers the table and parses an empty command line (no file exists
  /// under the made-up install directory).
  static void register_and_parse() {
    // The options have to be registered before parsing, which would otherwise know none of them.
    Config::DefaultPolicy::init_options();
    // A writable array, because argv holds pointers to non-const characters. The closing null
    // pointer is not part of the count of 1.
    char prog[] = "prog";
    char* argv[] = {prog, nullptr};
    Config::parse_args(1, argv);
  }

  String m_saved_install_dir;
};

} // namespace

TEST_F(ConfigOptionTableTest, CommandLineOptions) {
  Config::DefaultPolicy::init_options();
  struct Row {
    const char* name;
    const char* short_form; // "" when none
    const char* type;
  };
  // The order of the rows matters: they are compared with the options by position, so an option
  // added in the middle needs its row in the same place.
  const Row rows[] = {
      {"help", "-h", "none"},       {"help-config", "", "none"},
      {"version", "", "none"},      {"verbose", "-v", "bool"},
      {"debug", "", "bool"},        {"quiet", "", "bool"},
      {"silent", "", "bool"},       {"logging-level", "-l", "String"},
      {"config", "", "String"},     {"induce-failure", "", "String"},
      {"timeout", "-t", "int32_t"},
  };
  const auto& options = Config::cmdline_desc().options();
  // Stops the test on a mismatch, because the loop below indexes rows by the options' count and
  // could run past the table.
  ASSERT_EQ(options.size(), std::size(rows));
  for (size_t i = 0; i < options.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(options[i]->long_name(), rows[i].name);
    // An option with a short form is shown as "-h [ --help ]", one without as plain "--config".
    String shown = String("--") + rows[i].name;
    if (*rows[i].short_form)
      shown = String(rows[i].short_form) + " [ " + shown + " ]";
    EXPECT_EQ(options[i]->format_name(), shown);
    EXPECT_EQ(type_of(*options[i]), rows[i].type);
  }
  // Passing false makes find() accept the exact name only, not the beginning of a longer one.
  EXPECT_EQ(Config::cmdline_desc().find("config", false).description(), "Configuration file.\n");
}

TEST_F(ConfigOptionTableTest, FileKeysInOrderWithTheirTypes) {
  Config::DefaultPolicy::init_options();
  std::ifstream list(CINDRAL_TEST_DATA_DIR "/file-keys.txt");
  std::vector<std::pair<String, String>> expected;
  // A row is a key and a type separated by white space. Empty lines and lines starting with '#' do
  // not count as rows.
  for (String line; std::getline(list, line);) {
    if (line.empty() || line[0] == '#')
      continue;
    std::istringstream fields(line);
    String key, type;
    // A row without a type leaves the text empty, which type_of() never returns, so the row fails
    // below.
    fields >> key >> type;
    expected.emplace_back(key, type);
  }
  // A data file that cannot be opened yields no rows and fails here. The number also has to change
  // when a key is added to the table.
  ASSERT_EQ(expected.size(), 180u);

  const auto& options = Config::file_desc().options();
  // Equal sizes are required before the loop, which uses the same index for both lists.
  ASSERT_EQ(options.size(), expected.size());
  for (size_t i = 0; i < options.size(); ++i) {
    EXPECT_EQ(options[i]->long_name(), expected[i].first) << "row " << i;
    EXPECT_EQ(type_of(*options[i]), expected[i].second) << expected[i].first;
  }
  // Every key is also accepted, unlisted, on the command line.
  const auto& hidden = Config::cmdline_hidden_desc().options();
  // Checked separately, as this is a second description whose length need not follow from the
  // first.
  ASSERT_EQ(hidden.size(), expected.size());
  for (size_t i = 0; i < hidden.size(); ++i)
    EXPECT_EQ(hidden[i]->long_name(), expected[i].first);
}

TEST_F(ConfigOptionTableTest, DefaultsAndHelpTexts) {
  // Registering alone is not enough here: has(), defaulted() and print() look at the parsed
  // properties, not at the descriptions.
  register_and_parse();
  struct Row {
    const char* key;
    const char* value; // printed form; nullptr when the key has no default
    const char* help;
  };
  // The table below keeps a pointer into this string, so the string has to live as long as the
  // rows.
  const String install = System::install_dir;
  const Row rows[] = {
      {"Comm.DispatchDelay", "0",
       "[TESTING ONLY] Delay dispatching of read requests by this number of milliseconds"},
      {"Comm.UsePoll", "false", "Use POSIX poll() interface"},
      {"Cindral.Verbose", "false", "Enable verbose output (system wide)"},
      {"Cindral.Silent", "false", "Disable verbose output (system wide)"},
      {"Cindral.Logging.Level", "info", "Set system wide logging level (default: info)"},
      {"Cindral.DataDirectory", install.c_str(), "Cindral data directory root"},
      {"Cindral.Client.Workers", "20", "Number of client worker threads created"},
      {"Cindral.Connection.Retry.Interval", "10000",
       "Average time, in milliseconds, between connection retry atempts"},
      {"Cindral.Metrics.Ganglia.Disable", "false", "Disable publishing of metrics to Ganglia"},
      {"Cindral.Metrics.Ganglia.Port", "15860",
       "UDP Port on which Cindral gmond python extension module listens for metrics"},
      {"Cindral.Request.Timeout", "600000",
       "Length of time, in milliseconds, before timing out requests (system wide)"},
      {"Cindral.Network.Interface", nullptr, "Use this interface for network communication"},
      {"DfsBroker.Hdfs.NameNode.Host", "default", "Name of host on which HDFS NameNode is running"},
      {"DfsBroker.Hdfs.NameNode.Port", "0", "Port number on which HDFS NameNode is running"},
      {"DfsBroker.Port", nullptr, "DEPRECATED: renamed to FsBroker.Port"},
      {"DfsBroker.Timeout", nullptr, "DEPRECATED: renamed to FsBroker.Timeout"},
      {"FsBroker.Local.Port", "15863", "Port number on which to listen (read by LocalBroker only)"},
      {"FsBroker.Local.Root", nullptr,
       "Root of file and directory hierarchy for local broker (if relative path, then is "
       "relative to the Cindral data directory root)"},
      {"FsBroker.Local.Workers", "20", "Number of local broker worker threads created"},
      {"FsBroker.Local.Reactors", nullptr,
       "Number of local broker communication reactor threads created"},
      {"FsBroker.Host", "localhost",
       "Host on which the FS broker is running (read by clients only)"},
      {"FsBroker.Port", "15863",
       "Port number on which FS broker is listening (read by clients only)"},
      {"FsBroker.Timeout", nullptr,
       "Length of time, in milliseconds, to wait before timing out FS Broker requests. This "
       "takes precedence over Cindral.Request.Timeout"},
      {"Sorvane.Replica.Host", nullptr, "Hostname of Sorvane replica"},
      {"Cindral.Monitoring.Interval", "30000",
       "Monitoring statistics gathering interval (in milliseconds)"},
      {"Cindral.LoadBalancer.LoadavgThreshold", "0.25",
       "Servers with loadavg above this much above the mean will be considered by the load "
       "balancer to be overloaded"},
      {"Cindral.RangeServer.LowActivityPeriod", "[]",
       "Periods of low activity during which RangeServer can perform heavy maintenance "
       "(specified in crontab format)"},
      {"Cindral.RangeServer.BlockCache.MaxMemory", "-1", "Maximum (target) size of block cache"},
      {"Cindral.RangeServer.Range.MaximumSize", "3000000000",
       "Maximum size of a range in bytes before updates get throttled"},
      {"Cindral.RangeServer.CommitLog.RollLimit", "100000000",
       "Roll commit log after this many bytes"},
      {"Cindral.RangeServer.CommitLog.Compressor", "quicklz",
       "Commit log compressor to use (zlib, lzo, quicklz, snappy, bmz, none)"},
      {"Cindral.CommitLog.RollLimit", "100000000", "Roll commit log after this many bytes"},
      {"Cindral.CommitLog.Compressor", "quicklz",
       "Commit log compressor to use (zlib, lzo, quicklz, snappy, bmz, none)"},
  };
  // Printed once for all rows. The text is searched for whole "key=value (default)" lines, which
  // checks the printed form of each value: booleans as words, the empty list as "[]".
  std::ostringstream printed;
  Config::properties->print(printed, true);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    // The help text is compared for rows without a default too, so it comes before the early
    // continue.
    EXPECT_EQ(Config::file_desc().find(row.key, false).description(), row.help);
    if (!row.value) {
      // A key with no default is absent until something sets it; it is not present with an empty
      // or zero value.
      EXPECT_FALSE(Config::has(row.key));
      continue;
    }
    EXPECT_TRUE(Config::defaulted(row.key));
    // The mark after the value fixes where it ends, so an expected 20 does not match a printed
    // 200.
    String line = String(row.key) + "=" + row.value + " (default)\n";
    EXPECT_NE(printed.str().find(line), String::npos) << line;
  }

  // The empty list's default is shown as an empty text: nothing after "arg".
  std::ostringstream help;
  help << Config::file_desc();
  EXPECT_NE(help.str().find("--Cindral.RangeServer.LowActivityPeriod arg\n"), String::npos);
}

TEST_F(ConfigOptionTableTest, DefaultConfigurationPath) {
  namespace fs = boost::filesystem;
  // The directory of the running test program, needed for the case where the program lives
  // directly in the install directory.
  fs::path exe_dir = fs::path(System::proc_info().exe).parent_path();
  TempDir other_dir("config-path");
  const String& other = other_dir.path();
  // The working directory belongs to the whole process and must be put back after each case.
  String saved_cwd = fs::current_path().string();

  struct Case {
    String install;
    String cwd;
    String expected;
  };
  // Three forms of the default path. Seen from elsewhere it is absolute; from inside the install
  // directory it is relative, "conf/cindral.cfg"; and when the install directory is the
  // executable's own, the "conf" part is dropped. The first case falls back to "/" if the saved
  // directory happens to be the install directory, since it needs the two to differ.
  const Case cases[] = {
      {other, saved_cwd == other ? "/" : saved_cwd, other + "/conf/cindral.cfg"},
      {exe_dir.string(), exe_dir.string(), "cindral.cfg"},
      {other, other, "conf/cindral.cfg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.install + " from " + c.cwd);
    // Descriptions are made once and then reused, so without a fresh start each case would show
    // the path of the one before.
    Config::cleanup();
    Config::properties = new Properties();
    // Both directories must be in place before init_options(), which works out the default path
    // from them.
    System::install_dir = c.install;
    fs::current_path(c.cwd);
    Config::DefaultPolicy::init_options();
    // The path is already fixed in the description, so the directory can go back before the help
    // is printed.
    fs::current_path(saved_cwd);
    std::ostringstream help;
    help << Config::cmdline_desc();
    // The "(=" and ")" around the path pin both ends; without them "cindral.cfg" would also be
    // found inside "conf/cindral.cfg".
    EXPECT_NE(help.str().find("--config arg (=" + c.expected + ")"), String::npos) << help.str();
  }
}

TEST_F(ConfigOptionTableTest, EmptyInstallDirectoryIsABrokenExpectation) {
  // Clears the directory that the fixture set; TearDown() restores the one saved before that.
  System::install_dir.clear();
  // The statement runs in a child process, so the crash and the redirected logger do not touch
  // this one. The log goes to stderr because that is the output compared with the pattern, in
  // which the parentheses are escaped.
  EXPECT_DEATH(
      {
        Logger::get()->out = stderr;
        Config::DefaultPolicy::init_options();
      },
      "failed expectation: !System::install_dir.empty\\(\\)");
}
