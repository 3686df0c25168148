/*
 * Checks System's start-up: finding the install directory, naming the program, seeding the time
 * zone and random generator, and matching library versions. Start-up leaves its results in static
 * members that later calls don't change, so each scenario runs inside EXPECT_EXIT in a child
 * process. The child exits with 0 if its conditions held and 3 if they didn't, while a version
 * mismatch makes System itself exit with 1.
 */
#include "Common/System.h"
#include "Common/Logger.h"
#include "Common/SysInfoSource.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

using namespace Cindral;

namespace {

const String fixture_root = CINDRAL_TEST_DATA_DIR "/sysinfo";

// Each start-up check runs in a fresh process, since start-up happens once
// per process.
class SystemStartup : public testing::Test {
protected:
  // In this style the child runs the test binary again instead of continuing from a plain fork, so
  // it doesn't inherit static state filled by earlier tests. Statements ahead of EXPECT_EXIT are
  // executed again in the child.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

} // namespace

TEST(System, InstallDirOf) {
  struct Case {
    const char* exe;
    const char* dir;
  } cases[] = {
      {"/opt/x/bin/prog", "/opt/x"},
      {"/opt/x/prog", "/opt/x"},
      {"/opt/bin/x/prog", "/opt/bin/x"},
      {"/opt/x/binaries/prog", "/opt/x/binaries"},
      {"/bin/prog", "/"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.dir, System::install_dir_of(c.exe)) << c.exe;
}

TEST_F(SystemStartup, LocatesInstallDirFromTheExecutable) {
  EXPECT_EXIT(
      {
        SysInfoSource::set_root(fixture_root);
        System::initialize();
        bool ok = System::install_dir == "/opt/x" && System::exe_name == "prog" &&
                  Logger::logger_name == "prog";
        // Later calls change nothing.
        System::initialize("/elsewhere");
        ok = ok && System::install_dir == "/opt/x" &&
             System::locate_install_dir("/other/bin/tool") == "/opt/x" &&
             System::exe_name == "prog";
        exit(ok ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(SystemStartup, GivenInstallDirLosesTrailingSlashes) {
  struct Case {
    const char* given;
    // A path made only of slashes is stored as an empty string, unlike the "/" that
    // install_dir_of() returns.
    const char* stored;
  } cases[] = {{"/opt/x///", "/opt/x"}, {"/opt/x", "/opt/x"}, {"/", ""}, {"///", ""}};
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          SysInfoSource::set_root(fixture_root);
          System::initialize(c.given);
          // The executable's name still comes from the first argument.
          exit(System::install_dir == c.stored && System::exe_name == "prog" ? 0 : 3);
        },
        testing::ExitedWithCode(0), "")
        << c.given;
  }
}

// TZ is set before start-up, which reads the zone. Both EST at -18000 seconds and EDT at -14400
// are accepted, since the answer depends on the day of the run. The generator is seeded with the
// pid, so its first draw must equal that of a local generator with the same seed. The year 99
// shows that initialize_tm() clears old fields, and tm_isdst of -1 leaves daylight saving for
// mktime() to work out.
TEST_F(SystemStartup, SeedsTimeZoneAndRandomGenerator) {
  EXPECT_EXIT(
      {
        setenv("TZ", "EST5EDT", 1);
        System::initialize("/opt/x");
        boost::mt19937 expected((uint32_t)getpid());
        struct tm t;
        t.tm_year = 99;
        System::initialize_tm(&t);
        bool ok = (System::tm_zone == "EST" || System::tm_zone == "EDT") &&
                  (System::tm_gmtoff == -5 * 3600 || System::tm_gmtoff == -4 * 3600) &&
                  System::ms_rng() == expected() && t.tm_year == 0 && t.tm_isdst == -1 &&
                  t.tm_gmtoff == System::tm_gmtoff && String(t.tm_zone) == System::tm_zone;
        exit(ok ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(SystemStartup, VersionMismatchEndsTheProcess) {
  const String library = version_string();
  struct Case {
    int major, minor, micro, patch;
    const char* suffix;
  } cases[] = {
      {CINDRAL_VERSION_MAJOR + 1, CINDRAL_VERSION_MINOR, CINDRAL_VERSION_MICRO,
       CINDRAL_VERSION_PATCH, CINDRAL_VERSION_MISC_SUFFIX},
      {CINDRAL_VERSION_MAJOR, CINDRAL_VERSION_MINOR + 1, CINDRAL_VERSION_MICRO,
       CINDRAL_VERSION_PATCH, CINDRAL_VERSION_MISC_SUFFIX},
      {CINDRAL_VERSION_MAJOR, CINDRAL_VERSION_MINOR, CINDRAL_VERSION_MICRO + 1,
       CINDRAL_VERSION_PATCH, CINDRAL_VERSION_MISC_SUFFIX},
      {CINDRAL_VERSION_MAJOR, CINDRAL_VERSION_MINOR, CINDRAL_VERSION_MICRO,
       CINDRAL_VERSION_PATCH + 1, CINDRAL_VERSION_MISC_SUFFIX},
      {CINDRAL_VERSION_MAJOR, CINDRAL_VERSION_MINOR, CINDRAL_VERSION_MICRO, CINDRAL_VERSION_PATCH,
       "-rc1"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(System::initialize_with_version("/opt/x", c.major, c.minor, c.micro, c.patch,
                                                c.suffix, "Cindral 9.9.9.9"),
                testing::ExitedWithCode(1),
                testing::StrEq("Cindral header/library version mismatch:\n"
                               " header: Cindral 9.9.9.9\nlibrary: " +
                               library + "\n"));
  }
  // The ordinary call must get past the version check and finish start-up.
  EXPECT_EXIT(
      {
        System::initialize("/opt/x");
        exit(System::install_dir == "/opt/x" ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}

// The second call runs with the root back on the live machine, so counting again would read the
// host's own drives instead of the fixture's three.
TEST_F(SystemStartup, DriveCount) {
  // sda, sdb and hdc; not sda1, sdaa1 or null.
  EXPECT_EXIT(
      {
        SysInfoSource::set_root(fixture_root);
        int first = System::get_drive_count();
        SysInfoSource::set_root("");
        // A positive count is kept.
        exit(first == 3 && System::get_drive_count() == 3 ? 0 : 3);
      },
      testing::ExitedWithCode(0), "");
}
