// Error answers the local cluster client cannot produce: the broker program over the
// fault-injecting stand-in, whose faults the test changes while the broker runs.

#include "FsBroker/tests/support/BrokerFixture.h"
#include "FsBroker/tests/support/Eventually.h"

#include "Common/Error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

using namespace Cindral;
using namespace Cindral::FsBroker::Test;

namespace {

// Checks how the broker turns failures of its cluster calls into response codes, message texts and
// log lines. The fixture points the broker at a faults file before starting it, and each test
// rewrites that file between requests, so one running broker passes from healthy to failing and
// back. A test sets a fault, sends a request through the client and compares the answer, sometimes
// waiting for the matching log line too. Several tests then clear the faults and use the same
// descriptors or files again, to show that a failure left them intact.
class BrokerFaultsTest : public BrokerFixture {
protected:
  void SetUp() override {
    broker = std::make_unique<BrokerProcess>(faulty_broker_program());
    // The environment has to be set before start_broker(), because a process receives it when it
    // starts. Passing a file name instead of the faults themselves is what lets a test change them
    // later.
    broker->set_env("CINDRAL_TEST_HDFS_FAULTS", "@" + faults_file());
    // Creates the file empty, so the broker starts with a faults file in place and no fault in it.
    inject("");
    start_broker();
  }

  std::string faults_file() const { return broker->dir() + "/faults"; }

  /// Makes the named cluster calls fail from now on ("hdfsRead=5,hdfsTell=9").
  void inject(const std::string& faults) const {
    // The temporary stream is closed at the end of this statement, so the new text is in the file
    // before the caller sends its next request. Truncation drops the earlier faults: they are
    // replaced, not added to.
    std::ofstream(faults_file(), std::ios::trunc) << faults;
  }

  // Builds one entry of the faults file; fault("hdfsRead", 5) gives "hdfsRead=5".
  static std::string fault(const char* call, int error) {
    return std::string(call) + "=" + std::to_string(error);
  }

  /// A pattern matching `text` as it stands, but for "%p", which matches a pointer.
  static std::string literal(const std::string& text) {
    std::string pattern;
    for (size_t i = 0; i < text.size(); ++i) {
      // At the last character compare() sees just that one character, so a lone trailing '%' is
      // taken literally and nothing is read past the end.
      if (text.compare(i, 2, "%p") == 0) {
        // Accepts a hexadecimal address or "(nil)", the form glibc prints for a null pointer.
        pattern += "(0x[0-9a-f]+|\\(nil\\))";
        ++i;
      } else {
        // Characters with a meaning in a regular expression get a backslash: "length (stat)"
        // becomes "length \(stat\)".
        if (strchr("\\^$.|?*+()[]{}", text[i]))
          pattern += '\\';
        pattern += text[i];
      }
    }
    return pattern;
  }
};

// Walks a table of single faults over one pair of open descriptors. The descriptors are opened
// while no fault is set, and their numbers go into the expected log lines.
TEST_F(BrokerFaultsTest, EveryErrnoMapsToItsBrokerCode) {
  put_file("file", "content");
  put_file("dir/x", "");
  int32_t reading = client->open_fd("/file");
  int32_t writing = client->create_fd("/written");
  const std::string r = std::to_string(reading);
  const std::string w = std::to_string(writing);

  struct Case {
    const char* call;
    int error;
    // Held as a function so that the request is sent inside the loop, after its fault has been
    // injected, and not while the table is built.
    std::function<BrokerResponse()> request;
    int code;
    // The ERROR line before the system's text, "%p" for a pointer; empty for none.
    std::string logged;
  };
  // Order matters for the writing descriptor: the failed hdfsWrite is expected at offset 0, so it
  // has to precede the synced append, whose four bytes do reach the file.
  const std::vector<Case> cases = {
      {"hdfsOpenFile", EACCES, [&] { return client->open("/file"); },
       Error::FSBROKER_PERMISSION_DENIED, "open failed: file='/file' - "},
      {"hdfsOpenFile", EPERM, [&] { return client->create("/new"); },
       Error::FSBROKER_PERMISSION_DENIED, "create failed: file='/new' - "},
      {"hdfsCreateDirectory", EACCES, [&] { return client->mkdirs("/d"); },
       Error::FSBROKER_PERMISSION_DENIED, "mkdirs failed: dname='/d' - "},
      {"hdfsRename", EPERM, [&] { return client->rename("/file", "/other"); },
       Error::FSBROKER_PERMISSION_DENIED, ""},
      {"hdfsGetPathInfo", ENOENT, [&] { return client->length("/file"); },
       Error::FSBROKER_BAD_FILENAME, "length (stat) failed: file='/file' - "},
      {"hdfsGetPathInfo", ENOTDIR, [&] { return client->length("/file"); },
       Error::FSBROKER_BAD_FILENAME, "length (stat) failed: file='/file' - "},
      {"hdfsGetPathInfo", ENAMETOOLONG, [&] { return client->length("/file"); },
       Error::FSBROKER_BAD_FILENAME, "length (stat) failed: file='/file' - "},
      {"hdfsListDirectory", EBADF, [&] { return client->readdir("/dir"); },
       Error::FSBROKER_BAD_FILE_HANDLE, "readdir('/dir') failed - "},
      {"hdfsDelete", EINVAL, [&] { return client->remove("/file"); },
       Error::FSBROKER_INVALID_ARGUMENT, "unlink failed: file='/file' - "},
      {"hdfsDelete", EIO, [&] { return client->remove("/file"); }, Error::FSBROKER_IO_ERROR,
       "unlink failed: file='/file' - "},
      {"hdfsGetPathInfo", EEXIST, [&] { return client->length("/file"); }, Error::FSBROKER_IO_ERROR,
       "length (stat) failed: file='/file' - "},
      {"hdfsRead", EACCES, [&] { return client->read(reading, 4); },
       Error::FSBROKER_PERMISSION_DENIED, "read failed: fd=" + r + " offset=0 amount=4 - "},
      {"hdfsTell", ESPIPE, [&] { return client->read(reading, 4); }, Error::FSBROKER_IO_ERROR,
       "lseek failed: fd=" + r + " offset=0 SEEK_CUR - "},
      {"hdfsPread", EPERM, [&] { return client->pread(reading, 0, 4); },
       Error::FSBROKER_PERMISSION_DENIED, "pread failed: fd=" + r + " amount=4 offset=0 - "},
      {"hdfsSeek", EINVAL, [&] { return client->seek(reading, 1); },
       Error::FSBROKER_INVALID_ARGUMENT, "lseek failed: fd=" + r + " offset=1 - "},
      {"hdfsWrite", ENOSPC, [&] { return client->append(writing, "data"); },
       Error::FSBROKER_IO_ERROR, "write failed: fd=" + w + " offset=0 amount=4 data=%p- "},
      {"hdfsTell", EBADF, [&] { return client->append(writing, "data"); },
       Error::FSBROKER_BAD_FILE_HANDLE, "lseek failed: fd=" + w + " offset=0 SEEK_CUR - "},
      {"hdfsFlush", EIO, [&] { return client->append(writing, "data", true); },
       Error::FSBROKER_IO_ERROR, "flush failed: fd=" + w + " - "},
      {"hdfsFlush", EROFS, [&] { return client->flush(writing); }, Error::FSBROKER_IO_ERROR,
       "flush failed: fd=" + w + " - "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fault(c.call, c.error));
    inject(fault(c.call, c.error));
    BrokerResponse r = c.request();
    EXPECT_EQ(r.error(), c.code) << r.describe();
    EXPECT_EQ(r.error_text(), strerror(c.error));
    if (!c.logged.empty()) {
      // The prefix stands for a source file and line number in parentheses, and the final newline
      // makes sure that nothing follows the system's text.
      std::regex line(" : \\(\\S+:\\d+\\) " + literal(c.logged) + literal(strerror(c.error)) +
                      "\n");
      // The log comes from another process, so it is polled instead of being read once.
      EXPECT_TRUE(eventually([&] { return std::regex_search(broker->log(), line); }))
          << c.logged << strerror(c.error) << " in\n"
          << broker->log_tail();
    }
  }

  // With the faults gone the descriptors serve as before: no failure changed the broker's state.
  inject("");
  // Getting the whole content back shows that the failed reads and seek left the position at 0.
  EXPECT_EQ(client->read(reading, 100).data(), "content");
  EXPECT_EQ(client->append(writing, "end").error(), 0);
  EXPECT_EQ(client->flush(writing).error(), 0);
  // The synced append wrote before its flush failed.
  EXPECT_EQ(file_text("written"), "dataend");
}

// A fault of 0 makes the call fail with errno left at zero. The broker must still report an error,
// and answers as if errno were EIO.
TEST_F(BrokerFaultsTest, FailuresWithoutAnErrnoAreIoErrors) {
  put_file("file", "content");
  int32_t writing = client->create_fd("/written");
  struct Case {
    const char* call;
    std::function<BrokerResponse()> request;
  };
  const std::vector<Case> cases = {
      {"hdfsOpenFile", [&] { return client->open("/file"); }},
      {"hdfsGetPathInfo", [&] { return client->length("/file"); }},
      {"hdfsDelete", [&] { return client->remove("/file"); }},
      {"hdfsRename", [&] { return client->rename("/file", "/other"); }},
      {"hdfsWrite", [&] { return client->append(writing, "data"); }},
      {"hdfsFlush", [&] { return client->flush(writing); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    inject(fault(c.call, 0));
    BrokerResponse r = c.request();
    EXPECT_EQ(r.error(), Error::FSBROKER_IO_ERROR) << r.describe();
    EXPECT_EQ(r.error_text(), strerror(EIO));
  }
}

// The failure surfaces as a failed expectation with a general text for the command, not as an
// errno code. The descriptor and the broker must both survive it.
TEST_F(BrokerFaultsTest, ReadBufferThatCannotBeAllocatedFailsOnlyItsRequest) {
  put_file("file", "content");
  int32_t fd = client->open_fd("/file");
  inject(fault("posix_memalign", ENOMEM));
  BrokerResponse read = client->read(fd, 4);
  EXPECT_EQ(read.error(), Error::FAILED_EXPECTATION) << read.describe();
  EXPECT_EQ(read.error_text(), "Error handling READ message");
  // The fault is still set, so this covers the separate buffer allocation for PREAD.
  BrokerResponse pread = client->pread(fd, 0, 4);
  EXPECT_EQ(pread.error(), Error::FAILED_EXPECTATION) << pread.describe();
  EXPECT_EQ(pread.error_text(), "Error handling PREAD message");
  EXPECT_TRUE(broker->wait_for_log("failed expectation: posix_memalign(&vptr, 512, amount) == 0"))
      << broker->log();

  // Nothing was read: the file is read from its start.
  inject("");
  EXPECT_EQ(client->read(fd, 100).data(), "content");
  EXPECT_TRUE(broker->running());
}

TEST_F(BrokerFaultsTest, FlushIsCalledOnlyForASyncedAppend) {
  int32_t fd = client->create_fd("/log");
  inject(fault("hdfsFlush", EIO));
  // Succeeds although hdfsFlush would fail, which shows that an append without sync doesn't call
  // it.
  EXPECT_EQ(client->append(fd, "plain", false).error(), 0);
  EXPECT_EQ(client->append(fd, "synced", true).error(), Error::FSBROKER_IO_ERROR);
  // The write before the failed flush stays.
  inject("");
  // Pushes out what was appended before the file is read from disk.
  client->flush(fd);
  EXPECT_EQ(file_text("log"), "plainsynced");
}

TEST_F(BrokerFaultsTest, ExistsReadsEveryFailureAsMissing) {
  put_file("there", "");
  inject(fault("hdfsExists", EACCES));
  BrokerResponse r = client->exists("/there");
  // An assertion, because the flag checked next only means something in a successful answer.
  ASSERT_EQ(r.error(), 0) << r.describe();
  EXPECT_FALSE(r.exists());
}

// EACCES and EPERM give the general I/O code here, unlike in the other requests; the cause is
// found only in the text.
TEST_F(BrokerFaultsTest, RmdirFailuresAreIoErrorsNamingThePath) {
  put_file("tree/sub/file", "x");
  struct Case {
    std::string faults;
    std::string text;
  };
  // The first fault stops the removal at the top directory, the second at the innermost file, so
  // the path named is that of the failing step and not always the one requested.
  const std::vector<Case> cases = {
      {fault("hdfsListDirectory", EACCES),
       std::string("Problem listing directory '/tree' - ") + strerror(EACCES)},
      {fault("hdfsDelete", EPERM),
       std::string("Problem deleting file '/tree/sub/file' - ") + strerror(EPERM)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    inject(c.faults);
    // Sent with a trailing slash, while the expected text names '/tree' without it.
    BrokerResponse r = client->rmdir("/tree/");
    EXPECT_EQ(r.error(), Error::FSBROKER_IO_ERROR) << r.describe();
    EXPECT_EQ(r.error_text(), c.text);
    // The file must also survive the first case, since the second needs it to reach the delete.
    EXPECT_TRUE(on_disk("tree/sub/file"));
  }
}

TEST_F(BrokerFaultsTest, FailedMkdirsLogsThePathAsSent) {
  inject(fault("hdfsCreateDirectory", EPERM));
  // All three trailing slashes must show up in the log line.
  EXPECT_EQ(client->mkdirs("/a/b///").error(), Error::FSBROKER_PERMISSION_DENIED);
  EXPECT_TRUE(
      broker->wait_for_log(std::string("mkdirs failed: dname='/a/b///' - ") + strerror(EPERM)))
      << broker->log();
}

} // namespace
