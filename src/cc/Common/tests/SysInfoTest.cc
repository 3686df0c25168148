/*
 * Reads facts about the processor, operating system, process and terminal, and compares them with
 * exact text or with what the live system calls report. SysInfoSource holds a process-wide root
 * that is put in front of host paths, so pointing it at canned files gives fixed answers. Tests of
 * single records call init() on a local object, while those of the System accessors check records
 * that are filled once and then shared. The root and the environment are global state, so guard
 * objects put them back when a scope ends.
 */
#include "Common/CpuInfo.h"
#include "Common/Logger.h"
#include "Common/OsInfo.h"
#include "Common/ProcInfo.h"
#include "Common/SysInfoCpu.h"
#include "Common/SysInfoOs.h"
#include "Common/SysInfoProc.h"
#include "Common/SysInfoSource.h"
#include "Common/System.h"
#include "Common/TermInfo.h"

#include "TempDir.h"
#include "TextOf.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <latch>
#include <thread>
#include <unistd.h>

using namespace Cindral;

namespace {

const String fixture_root = CINDRAL_TEST_DATA_DIR "/sysinfo";

/// Reads the host layer from the canned files for the life of the object.
class FixtureRoot {
public:
  // set_root() returns the root it replaces, which the destructor puts back, so nested guards
  // unwind correctly.
  explicit FixtureRoot(const String& dir = fixture_root)
      : m_previous(SysInfoSource::set_root(dir)) {}
  ~FixtureRoot() { SysInfoSource::set_root(m_previous); }

private:
  String m_previous;
};

/// Sets (or unsets, for null) an environment variable for the life of the object.
class ScopedEnv {
public:
  // Only the pointer to the name is kept, so the name must outlive this object; the tests pass
  // string literals.
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    const char* old = getenv(name);
    m_had = old != nullptr;
    // The old value is copied before the change, because setenv() or unsetenv() may invalidate the
    // pointer that getenv() returned.
    if (old)
      m_old = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (m_had)
      setenv(m_name, m_old.c_str(), 1);
    else
      unsetenv(m_name);
  }

private:
  const char* m_name;
  // Tells a variable that was unset from one that was set but empty, which m_old alone can't do.
  bool m_had;
  String m_old;
};

} // namespace

TEST(SysInfoSource, RootRedirectsEveryPath) {
  EXPECT_EQ("/proc/stat", SysInfoSource::path("/proc/stat"));
  {
    // The trailing slashes are stripped, so joining the root with an absolute path gives a single
    // slash.
    FixtureRoot root(fixture_root + "//");
    EXPECT_EQ(fixture_root, SysInfoSource::root());
    EXPECT_EQ(fixture_root + "/proc/stat", SysInfoSource::path("/proc/stat"));
    String line;
    ASSERT_TRUE(SysInfoSource::read_line("/proc/sys/kernel/osrelease", line));
    EXPECT_EQ("3.10.0-957.el7.x86_64", line);
    String target;
    ASSERT_TRUE(SysInfoSource::read_link("/proc/self/exe", target));
    EXPECT_EQ("/opt/x/bin/prog", target);
    // A failed read must clear the output instead of leaving old contents, and errno must still
    // hold the reason when the call returns.
    String contents = "stale";
    EXPECT_FALSE(SysInfoSource::read_file("/proc/no-such-file", contents));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ("", contents);
  }
  EXPECT_EQ("", SysInfoSource::root());
}

TEST(SysInfoSource, ReadsProcFilesThatReportNoSize) {
  // /proc files have a size of 0 but are not empty.
  String contents;
  ASSERT_TRUE(SysInfoSource::read_file("/proc/self/status", contents));
  // The closing newline keeps a pid such as 12 from matching 123.
  EXPECT_NE(String::npos, contents.find("Pid:\t" + std::to_string(getpid()) + "\n"));
  std::vector<String> lines;
  ASSERT_TRUE(SysInfoSource::read_lines("/proc/self/status", lines));
  EXPECT_EQ("Name:", lines.at(0).substr(0, 5));
}

TEST(SysInfoCpu, CountCpuList) {
  struct Case {
    const char* list;
    int32_t count;
  } cases[] = {
      {"0", 1},    {"0-15", 16}, {"0-3,8,10-11", 7}, {"0-15\n", 16}, {"", -1},         {"x", -1},
      {"3-1", -1}, {"0-", -1},   {"0,,1", -1},       {"-1", -1},     {"0-3 junk", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.count, SysInfoCpu::count_cpu_list(c.list)) << "list '" << c.list << "'";
}

TEST(SysInfoCpu, FixtureGivesExactFigures) {
  FixtureRoot root;
  CpuInfo info;
  info.init();
  EXPECT_EQ("{CpuInfo: vendor='Intel' model='Intel(R) Xeon(R) Gold 6148 CPU @ 2.40GHz' mhz=2399 "
            "cache_size=28160\n total_sockets=2 total_cores=4 cores_per_socket=2}",
            text_of(info));
}

TEST(SysInfoCpu, CoresNeverZero) {
  // Without /sys the processors of /proc/cpuinfo are counted; with nothing
  // at all to read the live machine's count is taken, and never 0.
  TempDir dir("sysinfo-empty");
  {
    FixtureRoot root(dir.path());
    SysInfoCpu cpu;
    // A false result still leaves usable figures: one socket that holds all the cores.
    EXPECT_FALSE(cpu.read());
    EXPECT_GE(cpu.total_cores, 1);
    EXPECT_EQ(1, cpu.total_sockets);
    EXPECT_EQ(cpu.total_cores, cpu.cores_per_socket);
    EXPECT_EQ("", cpu.vendor);
  }
}

TEST(SysInfoOs, ParseOsRelease) {
  // Matching quotes of either kind are removed and backslash escapes are undone. Comments, blank
  // lines and lines without an equals sign are skipped, but EMPTY= stays as a key with an empty
  // value.
  std::map<String, String> vars = SysInfoOs::parse_os_release(
      "NAME=\"Debian GNU/Linux\"\n# comment\n\nVERSION_ID='12'\nID=debian\n"
      "PRETTY_NAME=\"say \\\"hi\\\"\"\nBROKEN LINE\nEMPTY=\n");
  std::map<String, String> expected = {{"NAME", "Debian GNU/Linux"},
                                       {"VERSION_ID", "12"},
                                       {"ID", "debian"},
                                       {"PRETTY_NAME", "say \"hi\""},
                                       {"EMPTY", ""}};
  EXPECT_EQ(expected, vars);
}

TEST(OsInfo, ParseVersion) {
  struct Case {
    const char* release;
    uint16_t major, minor, micro;
  } cases[] = {
      {"2.6.32-431.el6.x86_64", 2, 6, 32},
      {"3.10.0-957.el7.x86_64", 3, 10, 0},
      {"5.4", 5, 4, 0},
      {"2.6.17", 2, 6, 17},
      {"6", 6, 0, 0},
      {"", 0, 0, 0},
      {"6.1.0-18-amd64", 6, 1, 0},
      {"4..7", 4, 0, 7},
      {"70000.1.2", 70000 - 65536, 1, 2},
  };
  for (const Case& c : cases) {
    // Starting from 99 shows that all three outputs are written, even for an empty release string.
    uint16_t major = 99, minor = 99, micro = 99;
    OsInfo::parse_version(c.release, major, minor, micro);
    EXPECT_EQ(c.major, major) << c.release;
    EXPECT_EQ(c.minor, minor) << c.release;
    EXPECT_EQ(c.micro, micro) << c.release;
  }
}

TEST(OsInfo, FixtureGivesExactFigures) {
  FixtureRoot root;
  OsInfo info;
  info.init();
  EXPECT_EQ(3, info.version_major);
  EXPECT_EQ(10, info.version_minor);
  EXPECT_EQ(0, info.version_micro);
  EXPECT_EQ("{OsInfo: name=Linux version=3.10.0-957.el7.x86_64 arch=x86_64 machine=x86_64\n"
            " description='CentOS Linux 7 (Core)' patch_level=unknown\n"
            " vendor=CentOS Linux vendor_version=7 vendor_name=Linux code_name=core}",
            text_of(info));
}

TEST(ProcInfo, FixtureGivesExactFigures) {
  FixtureRoot root;
  ProcInfo info;
  // init() must replace the arguments already present, not append to them.
  info.args = {"stale"};
  info.init();
  // The pid comes from the running process even under the fixture root, so the expected text has
  // to be built at run time.
  EXPECT_EQ(getpid(), info.pid);
  EXPECT_EQ("{ProcInfo: pid=" + std::to_string(getpid()) +
                " user=unknown exe='/opt/x/bin/prog'\n cwd='/srv/work' root='/srv/root'\n"
                " args=['prog', '-v', ]}",
            text_of(info));
}

TEST(ProcInfo, MissingExecutableLinkIsFatal) {
  TempDir dir("sysinfo-empty");
  // The block runs in a child process, so its changes to the logger and the root don't reach later
  // tests. The log goes to stderr because that is the output a death test matches.
  EXPECT_DEATH(
      {
        Logger::get()->out = stderr;
        SysInfoSource::set_root(dir.path());
        ProcInfo().init();
      },
      "failed expectation: proc.read_exe()");
}

TEST(SysInfoRecords, TextFormsOfEmptyRecords) {
  EXPECT_EQ("{CpuInfo: vendor='' model='' mhz=0 cache_size=0\n total_sockets=0 total_cores=0 "
            "cores_per_socket=0}",
            text_of(CpuInfo()));
  EXPECT_EQ("{OsInfo: name= version= arch= machine=\n description='' patch_level=\n vendor= "
            "vendor_version= vendor_name= code_name=}",
            text_of(OsInfo()));
  EXPECT_EQ("{ProcInfo: pid=0 user= exe=''\n cwd='' root=''\n args=[]}", text_of(ProcInfo()));
  EXPECT_EQ("{TermInfo: term='' num_lines=0 num_cols=0}", text_of(TermInfo()));
}

TEST(SysInfoRecords, EqualityComparesEveryField) {
  ProcInfo a;
  a.args = {"prog", "-v"};
  ProcInfo b = a;
  EXPECT_TRUE(a == b);
  // The same arguments in another order make the records unequal.
  b.args = {"-v", "prog"};
  EXPECT_FALSE(a == b);
  OsInfo x, y;
  y.version_micro = 1;
  EXPECT_FALSE(x == y);
}

TEST(SysInfoRecords, LiveMachineIsSane) {
  const CpuInfo& cpu = System::cpu_info();
  // Every processor present: at least those online, at most those possible.
  EXPECT_GE(cpu.total_cores, sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_LE(cpu.total_cores, sysconf(_SC_NPROCESSORS_CONF));
  EXPECT_EQ(cpu.total_cores, System::get_processor_count());
  EXPECT_GE(cpu.total_sockets, 1);
  EXPECT_EQ(cpu.total_cores, cpu.total_sockets * cpu.cores_per_socket);

  const OsInfo& os = System::os_info();
  EXPECT_EQ("Linux", os.name);
  EXPECT_GE(os.version_major, 3);
  EXPECT_NE("", os.arch);

  const ProcInfo& proc = System::proc_info();
  EXPECT_EQ(getpid(), proc.pid);
  EXPECT_EQ(getpid(), System::get_pid());
  EXPECT_EQ("unknown", proc.user);
  // readlink() doesn't add a terminating zero. The zeroed buffer has one byte more than the limit
  // passed, so the result is terminated at any length.
  char exe[PATH_MAX + 1] = {};
  ASSERT_GT(readlink("/proc/self/exe", exe, PATH_MAX), 0);
  EXPECT_EQ(exe, proc.exe);
  char cwd[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
  EXPECT_EQ(cwd, proc.cwd);
  EXPECT_EQ("/", proc.root);
  ASSERT_FALSE(proc.args.empty());
  EXPECT_NE(String::npos, proc.args[0].find("Common_SysInfoTest"));
}

TEST(SysInfoRecords, AccessorsFillOnce) {
  const CpuInfo& cpu = System::cpu_info();
  const OsInfo& os = System::os_info();
  const ProcInfo& proc = System::proc_info();
  // Copies are needed because the references point at the cached records themselves; comparing
  // those with the accessors would compare each object with itself.
  CpuInfo cpu_before = cpu;
  OsInfo os_before = os;
  ProcInfo proc_before = proc;
  // The host looks different now, but the cached records are not read again.
  FixtureRoot root;
  EXPECT_EQ(&cpu, &System::cpu_info());
  EXPECT_EQ(&os, &System::os_info());
  EXPECT_EQ(&proc, &System::proc_info());
  EXPECT_EQ(cpu_before, System::cpu_info());
  EXPECT_EQ(os_before, System::os_info());
  EXPECT_EQ(proc_before, System::proc_info());
  EXPECT_EQ(&System::term_info(), &System::term_info());
}

TEST(SysInfoRecords, ConcurrentFirstCallsShareOneRecord) {
  constexpr int threads = 8;
  std::latch start(threads);
  // Sized before the threads start, so each worker writes only its own element and no lock is
  // needed.
  std::vector<const CpuInfo*> cpu(threads);
  std::vector<const ProcInfo*> proc(threads);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i)
    workers.emplace_back([&, i] {
      // Holds each worker until all eight have arrived, so that their accessor calls overlap.
      start.arrive_and_wait();
      cpu[i] = &System::cpu_info();
      proc[i] = &System::proc_info();
    });
  for (std::thread& worker : workers)
    worker.join();
  for (int i = 0; i < threads; ++i) {
    EXPECT_EQ(&System::cpu_info(), cpu[i]);
    EXPECT_EQ(&System::proc_info(), proc[i]);
  }
  EXPECT_GE(System::cpu_info().total_cores, 1);
  EXPECT_EQ(getpid(), System::proc_info().pid);
}

TEST(TermInfo, FallsBackToDumbTerminal) {
  // With both variables unset, the sizes can't come from the environment.
  ScopedEnv columns("COLUMNS", nullptr), lines("LINES", nullptr);
  // The cast gives all list elements one type; a null makes ScopedEnv unset TERM.
  for (const char* term : {(const char*)nullptr, "no-such-terminal-type", ""}) {
    ScopedEnv env("TERM", term);
    TermInfo info;
    info.init();
    EXPECT_EQ("{TermInfo: term='dumb' num_lines=24 num_cols=80}", text_of(info))
        << (term ? term : "(unset)");
  }
}

TEST(TermInfo, ReadsTheTerminalDatabase) {
  // The database's sizes, not the environment's or the window's.
  ScopedEnv columns("COLUMNS", "123"), lines("LINES", "45");
  {
    ScopedEnv env("TERM", "vt100");
    TermInfo info;
    info.init();
    EXPECT_EQ("{TermInfo: term='vt100' num_lines=24 num_cols=80}", text_of(info));
  }
  {
    // Its 25 lines differ from the 24 of the dumb fallback, so this size must have come from the
    // database.
    ScopedEnv env("TERM", "wsvt25");
    TermInfo info;
    info.init();
    EXPECT_EQ("{TermInfo: term='wsvt25' num_lines=25 num_cols=80}", text_of(info));
  }
}

TEST(SysInfoSource, LibraryVersionNamesTheLayer) {
  EXPECT_NE(String::npos, String(system_info_lib_version()).find("Cindral"));
}
