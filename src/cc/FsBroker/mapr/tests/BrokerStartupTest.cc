// The broker program's start-up: where its port, worker count and served directory come from,
// the line that says what it serves, the exits of the informational options, and the failures
// that end it with status 1.

#include "FsBroker/mapr/ServedFileSystem.h"
#include "FsBroker/tests/support/BrokerClient.h"
#include "FsBroker/tests/support/BrokerProcess.h"
#include "FsBroker/tests/support/MessagingClient.h"
#include "FsBroker/tests/support/MessagingLayer.h"

#include "Common/Error.h"
#include "Common/Properties.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Cindral;
using namespace Cindral::FsBroker::Test;

namespace {

/// A TCP socket on 127.0.0.1 with a port of the system's choosing, optionally listening.
class LoopbackSocket {
public:
  explicit LoopbackSocket(bool listening) {
    // The address is zeroed, so its port is 0 and bind lets the system pick a free one.
    // getsockname must come after bind, since only then is there a chosen port to read back, and
    // it needs len to hold the size of the buffer on entry.
    m_sd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (m_sd < 0 || bind(m_sd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        (listening && listen(m_sd, 1) != 0) ||
        getsockname(m_sd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot set up a loopback socket");
    m_port = ntohs(addr.sin_port);
  }
  // A copy would hold the same descriptor and close it a second time.
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  ~LoopbackSocket() { close(); }

  uint16_t port() const { return m_port; }

  /// Frees the port for the broker.
  void close() {
    // A test may close the socket early and the destructor closes it again, so the descriptor is
    // set to -1 and a second call does nothing. The leading :: reaches the system call instead of
    // this method.
    if (m_sd >= 0)
      ::close(m_sd);
    m_sd = -1;
  }

private:
  // -1 means there is nothing to close.
  int m_sd{-1};
  uint16_t m_port{0};
};

/// The options of a quiet broker run without the standard option that starts with `prefix`.
std::vector<std::string> options_without(const BrokerProcess& broker, const std::string& prefix) {
  std::vector<std::string> options;
  // rfind with position 0 can match only at the start, so a prefix found further along in an
  // option does not drop it. Callers pass the "=" too, which keeps longer option names that begin
  // alike.
  for (auto& option : broker.standard_options())
    if (option.rfind(prefix, 0) != 0)
      options.push_back(option);
  options.push_back("--Cindral.Metrics.Ganglia.Disable=true");
  return options;
}

/// How often `piece` stands in `text`.
size_t occurrences(const std::string& text, const std::string& piece) {
  size_t count = 0;
  // The search resumes one character after the last hit, so overlapping hits count: "aa" stands
  // twice in "aaa".
  for (size_t pos = text.find(piece); pos != std::string::npos; pos = text.find(piece, pos + 1))
    ++count;
  return count;
}

/// The broker answers a STATUS on `port`.
void expect_serving(uint16_t port) {
  // The client works on the layer's comm, so the layer is declared first and destroyed last.
  MessagingLayer layer;
  MessagingClient client(layer.comm());
  client.connect(port);
  EXPECT_EQ(client.status().error(), 0);
  client.close();
}

TEST(BrokerStartupTest, ListensOnThePortOfTheCommandLine) {
  BrokerProcess broker;
  // Binding a socket is how the test learns a free port number. The socket has to be closed before
  // the broker is spawned, or the broker could not bind the same port.
  LoopbackSocket probe(false);
  std::vector<std::string> options = options_without(broker, "--port=");
  options.push_back("--port=" + std::to_string(probe.port()));
  probe.close();
  broker.spawn(options);
  EXPECT_EQ(broker.wait_listening(), probe.port());
  expect_serving(probe.port());
  // The expected text stops before the number of reactors, so that number is left open here.
  EXPECT_TRUE(broker.wait_for_log("Serving the directory " + broker.root() + " on port " +
                                  std::to_string(probe.port()) + " with 20 workers and "))
      << broker.log();
}

TEST(BrokerStartupTest, AClusterThatCannotBeReachedIsNamedAtStartUp) {
  // The local client takes only an absolute directory: the broker still starts, and says why
  // every command will fail.
  BrokerProcess broker;
  std::vector<std::string> options = options_without(broker, "--DfsBroker.Hdfs.NameNode.Host=");
  options.push_back("--DfsBroker.Hdfs.NameNode.Host=relative/dir");
  broker.spawn(options);
  // The test asks for no particular port; a nonzero one shows that the broker got as far as
  // listening despite the bad directory.
  EXPECT_NE(broker.wait_listening(), 0);
  EXPECT_TRUE(broker.wait_for_log("Unable to connect to relative/dir:0 - ")) << broker.log();
}

TEST(BrokerStartupTest, ListensOnThePortOfTheConfigurationFile) {
  BrokerProcess broker;
  LoopbackSocket probe(false);
  // The file must be in place before the spawn. The standard port option is left out below, so
  // that the file's value is the one this test supplies.
  broker.write_config("FsBroker.Local.Port=" + std::to_string(probe.port()) + "\n");
  probe.close();
  broker.spawn(options_without(broker, "--port="));
  EXPECT_EQ(broker.wait_listening(), probe.port());
  expect_serving(probe.port());
}

TEST(BrokerStartupTest, StartsTheRequestedNumberOfWorkers) {
  // The same program with one and with six workers differs by five threads.
  auto threads_with = [](const std::string& option) {
    // The broker lives only for this call, so the two counted programs do not run side by side.
    // Fixing the reactors at one leaves the workers as the difference between the runs.
    BrokerProcess broker;
    broker.start({"--reactors=1", option});
    return broker.thread_count();
  };
  size_t one = threads_with("--workers=1");
  size_t six = threads_with("--workers=6");
  // Both counts are unsigned: should six workers give fewer threads than one, the difference wraps
  // to a huge number and the check still fails.
  EXPECT_EQ(six - one, 5u);
  // The configuration key behind the option counts the same.
  BrokerProcess configured;
  configured.write_config("FsBroker.Local.Workers=6\n");
  configured.start({"--reactors=1"});
  EXPECT_EQ(configured.thread_count(), six);
}

TEST(BrokerStartupTest, RootOrNameNodeChoosesTheDirectoryServedAndTheLogSaysWhich) {
  // With a cluster's client library the name node names a cluster, so there would be no local
  // directory to look into.
  if (!FsBroker::ServedFileSystem::LOCAL_CLIENT)
    GTEST_SKIP() << "the root option chooses a directory with the local cluster client only";
  struct Case {
    const char* what;
    std::vector<std::string> options; // DIR stands for the test's own directory
    std::string config;
    std::string served; // under DIR; "root" is the standard name node
    std::string unused; // a given root that is not served, under DIR
  };
  const std::vector<Case> cases = {
      {"the root option", {"--root=DIR/given"}, "", "given", ""},
      {"the configuration key behind it",
       {},
       "FsBroker.Local.Root=DIR/configured\n",
       "configured",
       ""},
      {"a relative root, taken from the data directory",
       {"--Cindral.DataDirectory=DIR", "--root=relative/dir/"},
       "",
       "relative/dir",
       ""},
      {"the name node and a root",
       {"--root=DIR/ignored", "--DfsBroker.Hdfs.NameNode.Host=DIR/root"},
       "",
       "root",
       "ignored"},
      {"the name node alone", {"--DfsBroker.Hdfs.NameNode.Host=DIR/root"}, "", "root", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BrokerProcess broker;
    // Puts the test's directory in place of each DIR: with /tmp/x, "--root=DIR/given" becomes
    // "--root=/tmp/x/given". Each search starts again at the beginning, so the directory's own
    // path must not contain "DIR", or the loop would not end.
    auto in_dir = [&](std::string text) {
      for (size_t at; (at = text.find("DIR")) != std::string::npos;)
        text.replace(at, 3, broker.dir());
      return text;
    };
    // The standard name node would win over any root, so it is taken out, and the cases that need
    // one bring their own.
    std::vector<std::string> options = options_without(broker, "--DfsBroker.Hdfs.NameNode.Host=");
    options.insert(options.end(), {"--workers=3", "--reactors=2"});
    for (auto& option : c.options)
      options.push_back(in_dir(option));
    broker.write_config(in_dir(c.config));
    broker.spawn(options);
    uint16_t port = broker.wait_listening();

    BrokerClient client;
    client.connect(port);
    // A directory made through the broker and then found on disk proves which directory is served,
    // independently of what the log claims.
    EXPECT_EQ(client.mkdirs("/made"), 0);
    std::string served = broker.dir() + "/" + c.served;
    EXPECT_TRUE(std::filesystem::is_directory(served + "/made")) << broker.log();
    // The log must give the reduced path: "relative/dir/" under the data directory is expected
    // without its trailing slash.
    EXPECT_TRUE(broker.wait_for_log("Serving the directory " + served +
                                    " on a port of the system's choosing with 3 workers and 2 "
                                    "reactors"))
        << broker.log();
    std::string log = broker.log();
    if (c.unused.empty()) {
      EXPECT_EQ(occurrences(log, "is not used"), 0u) << log;
    } else {
      std::string unused = broker.dir() + "/" + c.unused;
      // An ignored root must not even be created, and the notice about it must appear exactly
      // once.
      EXPECT_FALSE(std::filesystem::exists(unused));
      EXPECT_EQ(occurrences(log, "root " + unused +
                                       " is not used: DfsBroker.Hdfs.NameNode.Host (" + served +
                                       ") chooses the directory served"),
                1u)
          << log;
    }
  }
}

TEST(BrokerStartupTest, WithAClusterLibraryTheNameNodeChoosesAndAGivenRootIsNamed) {
  // The choice itself, for the build against a cluster's client library, and the spelling of
  // the local client's default.
  struct Case {
    const char* what;
    bool local_client;
    bool root_given;
    std::string host;
    std::string description;
    std::string notice;
  };
  // What the local client should arrive at when neither option is given: the default root
  // "fs/local", resolved against the current directory.
  std::string local_default = std::filesystem::current_path().string() + "/fs/local";
  const std::vector<Case> cases = {
      {"a cluster", false, false, "nn.example", "the cluster nn.example:8020", ""},
      {"a cluster and a root", false, true, "nn.example", "the cluster nn.example:8020",
       "root /data is not used: with a cluster client library, DfsBroker.Hdfs.NameNode.Host and "
       "DfsBroker.Hdfs.NameNode.Port choose the cluster served"},
      {"the local default", true, false, local_default, "the directory " + local_default, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Properties props;
    // The last argument marks a value as a default rather than a given one. "/data" is therefore
    // set as given, while "fs/local" is a default and must bring no notice.
    props.set("root", c.root_given ? String("/data") : String("fs/local"), !c.root_given);
    props.set("DfsBroker.Hdfs.NameNode.Host", String(c.local_client ? "default" : "nn.example"),
              c.local_client);
    props.set("DfsBroker.Hdfs.NameNode.Port", uint16_t{8020}, false);
    FsBroker::ServedFileSystem served(props, c.local_client);
    // In the local case the name node's value is the word "default", yet the host must come out as
    // the full directory, and port 8020 must not show in the description.
    EXPECT_EQ(served.host(), c.host);
    EXPECT_EQ(served.description(), c.description);
    EXPECT_EQ(served.notice(), c.notice);
  }
}

TEST(BrokerStartupTest, VerbosePrintsTheGivenPropertiesWithTheirAliases) {
  BrokerProcess broker;
  broker.start({"--verbose", "--workers=3"});
  std::string log = broker.log();
  // The line breaks on both sides make this match a whole line, so "workers=30" would not pass for
  // "workers=3".
  EXPECT_NE(log.find("\nworkers=3\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\nFsBroker.Local.Workers=3\n"), std::string::npos) << log;
  // Values nobody set stay out.
  EXPECT_EQ(log.find("Cindral.Monitoring.Interval="), std::string::npos) << log;
}

TEST(BrokerStartupTest, InformationalOptionsPrintAndExitZero) {
  struct Case {
    const char* option;
    std::vector<std::string> printed;
  };
  const std::vector<Case> cases = {
      {"--help", {"--port", "--pidfile", "--root", "--workers", "--reactors", "Listening port"}},
      {"--version", {"Cindral"}},
      {"--help-config", {"FsBroker.Local.Port", "Cindral.Monitoring.Interval"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    BrokerProcess broker;
    std::vector<std::string> options = broker.standard_options();
    options.push_back(c.option);
    broker.spawn(options);
    // This is a raw wait status: the exit code in it means something only once WIFEXITED has shown
    // that the program was not ended by a signal.
    int status = broker.wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string output = broker.log();
    for (auto& text : c.printed)
      EXPECT_NE(output.find(text), std::string::npos) << text << " in\n" << output;
    // It ended before the pid file is written.
    EXPECT_FALSE(std::filesystem::exists(broker.pid_file()));
  }
}

TEST(BrokerStartupTest, StartupFailuresEndWithStatusOne) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* logged;
  };
  // Never started; it only lends its directory, so that the path of a configuration file that does
  // not exist is known while the table is built.
  BrokerProcess probe_dirs;
  const std::vector<Case> cases = {
      {"an unknown option", {"--no-such-option=1"}, "no-such-option"},
      {"a port out of range", {"--Cindral.Metrics.Ganglia.Port=70000"}, "out of range"},
      {"a configuration file that is not there",
       {"--config=" + probe_dirs.dir() + "/none.cfg"},
       "none.cfg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BrokerProcess broker;
    std::vector<std::string> options;
    for (auto& option : broker.standard_options()) {
      bool replaced = false;
      // Compares the names before "=", so a case's own option takes the place of a standard one
      // instead of being given twice. An option without "=" is compared whole.
      for (auto& own : c.options)
        replaced |= option.substr(0, option.find('=')) == own.substr(0, own.find('='));
      if (!replaced)
        options.push_back(option);
    }
    options.insert(options.end(), c.options.begin(), c.options.end());
    broker.spawn(options);
    int status = broker.wait_exit();
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << broker.log();
    EXPECT_EQ(WEXITSTATUS(status), 1) << broker.log();
    EXPECT_NE(broker.log().find(c.logged), std::string::npos) << broker.log();
  }
}

TEST(BrokerStartupTest, PidFileInAMissingDirectoryStopsTheStart) {
  BrokerProcess broker;
  std::string pid_file = broker.dir() + "/no/such/pid";
  std::vector<std::string> options = options_without(broker, "--pidfile=");
  // The parent directories are not created, so the file cannot be opened for writing.
  options.push_back("--pidfile=" + pid_file);
  broker.spawn(options);
  int status = broker.wait_exit();
  // The messaging layer's pid-file step treats this as fatal (an abort), the start-up's own
  // error path as status 1: either way the program stops and says why.
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 1)) << status;
  EXPECT_NE(broker.log().find("Could not create pid file: " + pid_file), std::string::npos)
      << broker.log();
}

TEST(BrokerStartupTest, PortInUseEndsWithStatusOneAndAnErrorLine) {
  // The listener's bind retries pause ten seconds each; the fault-injecting build shortens them.
  BrokerProcess broker(faulty_broker_program());
  // Has to be set before the spawn, as the broker gets its environment when it starts.
  broker.set_env("CINDRAL_TEST_PAUSE_MS", "1");
  // Unlike the probes of the other tests, this socket stays open and listening until the test
  // ends, so each retry of the bind meets a port in use.
  LoopbackSocket taken(true);
  std::vector<std::string> options = options_without(broker, "--port=");
  options.push_back("--port=" + std::to_string(taken.port()));
  broker.spawn(options);
  int status = broker.wait_exit();
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << broker.log();
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::string log = broker.log();
  // The log must name the kind of error and the port, so that an operator can tell which address
  // was taken.
  EXPECT_NE(log.find("ERROR"), std::string::npos) << log;
  EXPECT_NE(log.find(Error::get_text(Error::COMM_BIND_ERROR)), std::string::npos) << log;
  EXPECT_NE(log.find(":" + std::to_string(taken.port())), std::string::npos) << log;
}

} // namespace
