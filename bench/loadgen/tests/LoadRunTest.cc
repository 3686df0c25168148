/*
 * Tests the load generator both in process, by parsing options and calling execute() on the run
 * classes, and as a built program whose exit status and output are compared. Helpers supply a
 * scratch directory, a free port, a broker child process and a captured command. The broker cases
 * create the root directory first, start the broker, check that it listens, and only then apply
 * load. Destruction runs the other way, so the broker is dead before its directory is removed.
 */
#include "LoadRun.h"
#include "Connection.h"
#include "IdleHold.h"
#include "LoadOptions.h"
#include "RelayServer.h"
#include "WriteLoop.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Cindral::FsBroker::LoadGen;
namespace fs = std::filesystem;

namespace {

// The argv entries point into `args`, which is taken by value and so outlives the parse call. No
// program name is put in front: argv[0] is already the first option.
LoadOptions options_of(std::vector<std::string> args) {
  std::vector<const char*> argv;
  for (auto& a : args)
    argv.push_back(a.c_str());
  return LoadOptions::parse(static_cast<int>(argv.size()), argv.data());
}

/// A port on 127.0.0.1 that nothing listens on at the moment.
uint16_t unused_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The zeroed sin_port asks the kernel to choose a free port, which getsockname then writes back
  // into `addr`; without that call the function would return 0.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

class TempDir {
public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "loadgen-test.XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a mutable string and not a literal.
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
  std::string path;
};

/// The broker program over a directory of its own, killed at the end.
class Broker {
public:
  explicit Broker(const std::string& root) : port(unused_port()) {
    std::string program = std::string(CINDRAL_BINARY_DIR) + "/bin/fsbroker-mapr";
    // The log lies beside the root, not in it, so it is not among the files the broker serves, yet
    // it goes away with the TempDir.
    std::string log = root + "/../broker.log";
    pid = fork();
    if (pid == 0) {
      freopen(log.c_str(), "w", stdout);
      dup2(fileno(stdout), 2);
      std::string port_option = "--port=" + std::to_string(port);
      std::string root_option = "--DfsBroker.Hdfs.NameNode.Host=" + root;
      execl(program.c_str(), program.c_str(), port_option.c_str(), root_option.c_str(),
            "--Cindral.Metrics.Ganglia.Disable=true", static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit ends the forked child without running the test
      // process's exit handlers or returning into the tests.
      _exit(127);
    }
    Connection probe(64 * 1024, 1, 64);
    listening = probe.connect(port, 200) == 0;
  }
  ~Broker() {
    // SIGKILL cannot be caught, so the wait does not depend on the broker's own shutdown; waitpid
    // then reaps the child.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  uint16_t port;
  pid_t pid;
  bool listening = false;
};

/// The load generator program run with `args`: its exit status and what it printed.
struct ProgramRun {
  int status;
  std::string output;
};

ProgramRun run_loadgen(const std::string& args) {
  // The shell splits `args` at spaces, and 2>&1 puts error text into the same output the tests
  // compare.
  std::string command = std::string(CINDRAL_BINARY_DIR) + "/bin/fsbroker-loadgen " + args + " 2>&1";
  ProgramRun run{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return run;
  char buf[4096];
  // Reads to the end of the pipe before pclose, so a long output cannot fill the pipe and stall
  // the program.
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;)
    run.output.append(buf, n);
  int status = pclose(pipe);
  // pclose returns a wait status, not the exit code: exit 2 arrives encoded and is unpacked to 2.
  // An end that is no normal exit gives -1, as a failed popen does.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

} // namespace

TEST(LoadRunTest, TheProgramPrintsItsUsageOnHelpAndPointsThereOnErrors) {
  ProgramRun help = run_loadgen("--port 1 --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output, LoadOptions::usage());
  ProgramRun wrong = run_loadgen("--no-such-option");
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.output.find("unknown option --no-such-option (fsbroker-loadgen --help prints "
                              "the usage)"),
            std::string::npos)
      << wrong.output;

  // Every option the usage names is one the program knows (a flag leaves the "1" unknown).
  std::string usage = LoadOptions::usage();
  for (size_t at = usage.find("--"); at != std::string::npos; at = usage.find("--", at + 2)) {
    // The option ends at the first delimiter: "--port N]" gives "--port". If none follows,
    // find_first_of gives npos, and substr cuts the huge count to what is left.
    std::string option = usage.substr(at, usage.find_first_of(" ]|\n.,;)", at) - at);
    SCOPED_TRACE(option);
    try {
      options_of({option, "1"});
    } catch (const UsageError& e) {
      // Other complaints are accepted, for instance about a value of 1 that does not fit the
      // option; only this exact message means the parser does not know the name.
      EXPECT_NE(std::string(e.what()), "unknown option " + option);
    }
  }
}

TEST(LoadRunTest, RelayAndWriteLoopCountWholeBlocks) {
  TempDir dir;
  RelayServer server(dir.path, 0, 1 << 20);
  std::thread serving([&] { server.serve(); });
  std::string port = std::to_string(server.port());
  for (const char* size : {"100000", "4096"}) {
    SCOPED_TRACE(size);
    LoadOptions o = options_of({"--port", port, "--op", "relay", "--size", size, "--connections",
                                "3", "--depth", "4", "--threads", "2", "--seconds", "0.3"});
    LoadResult r = LoadRun(o).execute();
    EXPECT_GT(r.operations, 0u);
    EXPECT_EQ(r.bytes, r.operations * o.size);
    EXPECT_EQ(r.latencies.count(), r.operations);
  }
  // serve() occupies its thread until stopped, so stop() has to come before the join.
  server.stop();
  serving.join();

  // The rotation limit is not a multiple of the block: 15 blocks are 983040 bytes, 16 are 1048576.
  // The byte count must still come out in whole blocks.
  LoadOptions o = options_of({"--op", "write-loop", "--dir", dir.path, "--size", "65536",
                              "--connections", "2", "--seconds", "0.2", "--rotate", "1000000"});
  LoadResult r = WriteLoop(o).execute();
  EXPECT_GT(r.operations, 0u);
  EXPECT_EQ(r.bytes, r.operations * 65536);
  EXPECT_TRUE(fs::is_empty(dir.path)); // every file removed at the end
}

TEST(LoadRunTest, EveryBrokerOperationRunsAndCleansUp) {
  TempDir dir;
  std::string root = dir.path + "/root";
  fs::create_directory(root);
  Broker broker(root);
  ASSERT_TRUE(broker.listening);
  std::string port = std::to_string(broker.port);
  // The program makes the data file and says what it made.
  ProgramRun setup =
      run_loadgen("--port " + port + " --setup --file-size " + std::to_string(1 << 20));
  ASSERT_EQ(setup.status, 0) << setup.output;
  EXPECT_EQ(setup.output,
            "setup: made /loadgen/data, 1048576 bytes, through the broker on port " + port + "\n");
  ASSERT_EQ(fs::file_size(root + "/loadgen/data"), 1u << 20);

  struct Case {
    const char* op;
    const char* size;
    bool counts_bytes;
  } cases[] = {{"pread", "65536", true},
               {"read", "300000", true},
               {"append", "65536", true},
               {"exists", "0", false},
               {"length", "0", false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.op);
    // Appends replace their file every 4 blocks, reads start over at the end of the file.
    LoadOptions o =
        options_of({"--port", port, "--op", c.op, "--size", c.size, "--connections", "3", "--depth",
                    "2", "--threads", "2", "--seconds", "0.3", "--rotate", "262144"});
    LoadResult r;
    ASSERT_NO_THROW(r = LoadRun(o).execute());
    EXPECT_GT(r.operations, 0u);
    if (c.op == std::string("read")) {
      // The 1048576-byte file holds three reads of 300000 and a rest of 148576. Four such reads
      // average 262144 bytes, well over the 150000 per operation asked for here.
      EXPECT_GT(r.bytes, r.operations * o.size / 2); // short reads at the end of the file
    } else if (c.counts_bytes) {
      EXPECT_EQ(r.bytes, r.operations * o.size);
    }
  }
  // The appended files are gone; the data file is whole.
  std::vector<std::string> left;
  for (auto& entry : fs::directory_iterator(root + "/loadgen"))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"data"});

  // A missing file ends the run with the broker's answer.
  LoadOptions o =
      options_of({"--port", port, "--op", "pread", "--file", "/no/such/file", "--seconds", "0.2"});
  try {
    LoadRun(o).execute();
    FAIL() << "a run over a missing file succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("OPEN answered"), std::string::npos) << e.what();
  }
}

TEST(LoadRunTest, HoldReportsWhatItReached) {
  TempDir dir;
  std::string root = dir.path + "/root";
  fs::create_directories(root + "/loadgen");
  {
    // An empty file is enough here, since the checks count opened files and never look at data.
    std::FILE* f = std::fopen((root + "/loadgen/data").c_str(), "w");
    std::fclose(f);
  }
  Broker broker(root);
  ASSERT_TRUE(broker.listening);
  std::string pid = std::to_string(broker.pid);

  LoadOptions o = options_of({"--port", std::to_string(broker.port), "--op", "hold",
                              "--connections", "5", "--files", "12", "--broker-pid", pid});
  HoldReport r = IdleHold(o).execute();
  EXPECT_EQ(r.connections, 5u);
  EXPECT_EQ(r.files, 12u);
  EXPECT_EQ(r.stopped_by, "");
  EXPECT_GT(r.resident_before, 0);
  EXPECT_FALSE(std::isnan(r.kib_per_connection()));
  EXPECT_FALSE(std::isnan(r.kib_per_file()));

  // Nobody listens: no connection, no NaN, and a reason.
  LoadOptions none = options_of({"--port", std::to_string(unused_port()), "--op", "hold",
                                 "--connections", "3", "--files", "3", "--broker-pid", pid});
  // The pid is still that of the live broker, so it is the connecting that fails. A negative
  // figure then stands for no result.
  HoldReport nothing = IdleHold(none).execute();
  EXPECT_EQ(nothing.connections, 0u);
  EXPECT_EQ(nothing.files, 0u);
  EXPECT_LT(nothing.kib_per_connection(), 0);
  EXPECT_LT(nothing.kib_per_file(), 0);
  EXPECT_NE(nothing.stopped_by.find("connect"), std::string::npos) << nothing.stopped_by;

  // A file the broker cannot open stops the opening, not the hold.
  LoadOptions missing =
      options_of({"--port", std::to_string(broker.port), "--op", "hold", "--connections", "2",
                  "--files", "4", "--broker-pid", pid, "--file", "/no/such/file"});
  HoldReport partial = IdleHold(missing).execute();
  EXPECT_EQ(partial.connections, 2u);
  EXPECT_EQ(partial.files, 0u);
  EXPECT_NE(partial.stopped_by.find("OPEN answered"), std::string::npos) << partial.stopped_by;
}
