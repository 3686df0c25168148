/*
 * Checks file, socket, directory and path helpers against real kernel objects: socket pairs, pipes
 * and files in a temporary directory. Besides return values, the tests pin down errno, untouched
 * or reset output arguments, and the exact log text, because callers see failures through these
 * three. Socket tests share a fixture that makes both ends non-blocking and owns their
 * descriptors. The interrupted read needs a second thread that is caught asleep in the kernel,
 * signalled, and then fed the rest of its data.
 */
#include "Common/FileUtils.h"

#include "LogCapture.h"
#include "TempDir.h"
#include "WaitUntil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <pwd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace Cindral;
using testing::HasSubstr;

namespace {

// The expected count comes from the string's size, so embedded zero bytes count too. A failed
// ASSERT here returns from this helper and marks the test as failed, but the calling test goes on.
void write_bytes(const String& name, const String& bytes) {
  ASSERT_EQ((ssize_t)bytes.size(), FileUtils::write(name, bytes));
}

/// A connected pair of non-blocking stream sockets with small buffers.
class SocketPair : public testing::Test {
protected:
  void SetUp() override {
    // Without this, sending to a closed peer would kill the process with SIGPIPE before the call
    // could return -1 with EPIPE.
    signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, m_fd));
    // Small buffers make sure that the 1 MiB sent by the test cannot fit, so a partial send is
    // certain.
    int size = 4096;
    for (int fd : m_fd) {
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
      ASSERT_TRUE(FileUtils::set_flags(fd, O_NONBLOCK));
    }
  }
  void TearDown() override {
    for (int fd : m_fd)
      if (fd >= 0)
        close(fd);
  }
  // The -1 tells TearDown that this end is gone. Closing the old number again could hit an
  // unrelated descriptor that has since reused it.
  void close_peer() {
    close(m_fd[1]);
    m_fd[1] = -1;
  }
  int m_fd[2];
};

} // namespace

TEST_F(SocketPair, SendStopsWhenTheBufferIsFull) {
  std::vector<char> data(1 << 20, 'x');
  ssize_t sent = FileUtils::send(m_fd[0], data.data(), data.size());
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, (ssize_t)data.size());
  // Nothing fits now: the count done is 0, not a failure.
  EXPECT_EQ(0, FileUtils::send(m_fd[0], data.data(), data.size()));
  // The same vector is used again after the peer closes, where the result must change from 0 to
  // -1.
  struct iovec vec = {data.data(), data.size()};
  EXPECT_EQ(0, FileUtils::writev(m_fd[0], &vec, 1));
  EXPECT_EQ(0, FileUtils::write(m_fd[0], data.data(), data.size()));

  // The peer reads it all back.
  std::vector<char> in(data.size());
  ssize_t received = 0, n;
  // The peer is still open, so the loop ends with -1 and EAGAIN once the buffer is drained; a
  // result of 0 would mean that the other end had closed.
  while ((n = FileUtils::recv(m_fd[1], in.data() + received, in.size() - received)) > 0)
    received += n;
  EXPECT_EQ(-1, n);
  EXPECT_EQ(EAGAIN, errno);
  EXPECT_EQ(sent, received);

  close_peer();
  // Clearing errno first proves that EPIPE comes from this send and is not left over from the
  // EAGAIN above.
  errno = 0;
  EXPECT_EQ(-1, FileUtils::send(m_fd[0], data.data(), 100));
  EXPECT_EQ(EPIPE, errno);
  EXPECT_EQ(-1, FileUtils::writev(m_fd[0], &vec, 1));
  EXPECT_EQ(-1, FileUtils::write(m_fd[0], data.data(), 100));
}

TEST_F(SocketPair, ZeroLengthTransfersMakeNoCall) {
  char buf[1] = {};
  // A closed descriptor would fail any call.
  EXPECT_EQ(0, FileUtils::send(-1, buf, 0));
  EXPECT_EQ(0, FileUtils::sendto(-1, buf, 0, nullptr, 0));
  EXPECT_EQ(0, FileUtils::write(-1, buf, 0));
  EXPECT_EQ(0, FileUtils::read(-1, buf, 0));
  EXPECT_EQ(0, FileUtils::pread(-1, buf, 0, 0));
}

TEST_F(SocketPair, ReceiveReportsEmptyAndClosed) {
  char buf[16];
  // No data on an open connection is -1 with EAGAIN, while a closed peer gives 0 at the end of
  // this test. Callers need that difference to tell waiting from end of stream.
  EXPECT_EQ(-1, FileUtils::recv(m_fd[1], buf, sizeof(buf)));
  EXPECT_EQ(EAGAIN, errno);
  EXPECT_EQ(5, FileUtils::send(m_fd[0], "hello", 5));
  // A read on a non-blocking socket returns what there is.
  EXPECT_EQ(5, FileUtils::read(m_fd[1], buf, sizeof(buf)));
  EXPECT_EQ(0, memcmp(buf, "hello", 5));
  EXPECT_EQ(3, FileUtils::send(m_fd[0], "abc", 3));
  sockaddr_storage from;
  socklen_t from_len = sizeof(from);
  EXPECT_EQ(3, FileUtils::recvfrom(m_fd[1], buf, sizeof(buf), (sockaddr*)&from, &from_len));
  close(m_fd[0]);
  // Marked as closed so that TearDown skips it. The buffer was emptied by the calls above, so the
  // next receive meets the end of the stream at once.
  m_fd[0] = -1;
  EXPECT_EQ(0, FileUtils::recv(m_fd[1], buf, sizeof(buf)));
}

TEST(FileUtils, DatagramSendTo) {
  int fd[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM, 0, fd));
  // The pair is already connected, so a null destination address is enough. Likewise the receiver
  // may pass null when it doesn't want the sender's address.
  EXPECT_EQ(4, FileUtils::sendto(fd[0], "ping", 4, nullptr, 0));
  char buf[8];
  EXPECT_EQ(4, FileUtils::recvfrom(fd[1], buf, sizeof(buf), nullptr, nullptr));
  close(fd[0]);
  close(fd[1]);
}

namespace {

// The empty body is enough: a handler has to exist for the signal to interrupt a system call. An
// ignored signal would not interrupt it, and the default action of SIGUSR1 would end the process.
void on_signal(int) {}

/// Waits until the thread `tid` of this process sleeps in a system call, or
/// has ended.
bool wait_until_blocked(pid_t tid) {
  String stat_path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  return wait_until(
      [&] {
        std::ifstream in(stat_path);
        String stat;
        if (!std::getline(in, stat))
          return true;
        // The thread name stands in parentheses and may itself hold spaces or a closing
        // parenthesis, so the search runs from the end. In "12 (a) b) S 1" the last parenthesis is
        // followed by a space and then the state letter S, two places on.
        size_t paren = stat.rfind(')');
        return paren != String::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S';
      },
      std::chrono::seconds(20));
}

} // namespace

TEST(FileUtils, InterruptedReadIsRetried) {
  struct sigaction action = {}, old_action;
  action.sa_handler = on_signal; // no SA_RESTART: the read fails with EINTR
  sigaction(SIGUSR1, &action, &old_action);
  int fds[2];
  ASSERT_EQ(0, pipe(fds));

  std::promise<pid_t> tid;
  std::promise<pthread_t> self;
  char buf[10] = {};
  ssize_t result = 0;
  std::thread reader([&] {
    // The files under /proc are named by kernel thread id, which is not the pthread_t that
    // native_handle gives, so the thread has to report it itself.
    tid.set_value((pid_t)syscall(SYS_gettid));
    result = FileUtils::read(fds[0], buf, sizeof(buf));
  });
  pid_t reader_tid = tid.get_future().get();
  // Five of the ten bytes wanted leave the read short, so it goes back to the pipe and sleeps
  // there.
  ASSERT_EQ(5, write(fds[1], "01234", 5));
  EXPECT_TRUE(wait_until_blocked(reader_tid));
  // The signal breaks the sleeping read with EINTR. The wait that follows gives the reader time to
  // handle it and sleep again before the remaining bytes arrive; a read that gave up would not
  // return 10.
  pthread_kill(reader.native_handle(), SIGUSR1);
  EXPECT_TRUE(wait_until_blocked(reader_tid));
  ASSERT_EQ(5, write(fds[1], "56789", 5));
  // Both result and buf are written by the reader thread, so they may be looked at just after the
  // join.
  reader.join();
  EXPECT_EQ(10, result);
  EXPECT_EQ(0, memcmp(buf, "0123456789", 10));
  close(fds[0]);
  close(fds[1]);
  sigaction(SIGUSR1, &old_action, nullptr);
}

TEST(FileUtils, ReadStopsAtEndOfFile) {
  TempDir dir;
  write_bytes(dir / "f", String(30, 'a') + "0123456789");
  int fd = open((dir / "f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buf[100];
  EXPECT_EQ(40, FileUtils::read(fd, buf, sizeof(buf)));
  EXPECT_EQ(0, FileUtils::read(fd, buf, sizeof(buf)));
  // The file is 40 bytes long, with the digits at offsets 30 to 39. From offset 34 there are 6
  // bytes left, "456789", so the count falls short of the 100 asked for.
  EXPECT_EQ(6, FileUtils::pread(fd, buf, sizeof(buf), 34));
  EXPECT_EQ("456789", String(buf, 6));
  close(fd);
  EXPECT_EQ(-1, FileUtils::read(fd, buf, sizeof(buf)));
  EXPECT_EQ(EBADF, errno);
}

TEST(FileUtils, WholeFiles) {
  TempDir dir;
  LogCapture log;
  // Written files are truncated first and get mode 0644.
  write_bytes(dir / "f", "a longer first version");
  // This content is shorter than the first, so a write without truncation would leave the tail of
  // the old text behind. The explicit length 5 keeps the zero byte, at which a plain literal would
  // have ended.
  write_bytes(dir / "f", String("ab\0cd", 5));
  struct stat st;
  ASSERT_EQ(0, stat((dir / "f").c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 0777);

  // The string result stops at the embedded zero byte, whereas reading into an existing string
  // appends all 5 bytes after its "x", giving 6.
  EXPECT_EQ("ab", FileUtils::file_to_string(dir / "f"));
  String contents = "x";
  EXPECT_TRUE(FileUtils::read(dir / "f", contents));
  EXPECT_EQ(String("xab\0cd", 6), contents);
  off_t len = -1;
  char* buf = FileUtils::file_to_buffer(dir / "f", &len);
  ASSERT_NE(nullptr, buf);
  EXPECT_EQ(5, len);
  // One zero byte follows the contents and is not counted in the length, so text can be used as a
  // C string. The caller owns the buffer and frees it with delete[].
  EXPECT_EQ(0, buf[5]);
  delete[] buf;

  write_bytes(dir / "empty", "");
  buf = FileUtils::file_to_buffer(dir / "empty", &len);
  // An empty file still gives a buffer holding the terminator; null is kept for failures.
  ASSERT_NE(nullptr, buf);
  EXPECT_EQ(0, len);
  EXPECT_EQ(0, buf[0]);
  delete[] buf;
  EXPECT_EQ("", log.text());
}

TEST(FileUtils, WholeFileFailures) {
  TempDir dir;
  LogCapture log;
  log.writer()->show_line_numbers = false;
  // A start value other than 0 shows that a failure resets the length. A failed read into a
  // string, in contrast, leaves the contents as they were.
  off_t len = 7;
  errno = 0;
  EXPECT_EQ(nullptr, FileUtils::file_to_buffer(dir / "missing", &len));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ(0, len);
  String contents = "kept";
  EXPECT_FALSE(FileUtils::read(dir / "missing", contents));
  EXPECT_EQ("kept", contents);
  EXPECT_EQ("", FileUtils::file_to_string(dir / "missing"));
  errno = 0;
  EXPECT_EQ(-1, FileUtils::write(dir / "no/such/dir", "x"));
  EXPECT_EQ(ENOENT, errno);
  // A directory opens but cannot be read.
  EXPECT_EQ(nullptr, FileUtils::file_to_buffer(dir.path(), &len));
  EXPECT_EQ(EISDIR, errno);
  EXPECT_EQ(0, len);

  String missing = dir / "missing";
  String nodir = dir / "no/such/dir";
  // The lines follow the order of the calls: three opens of the missing file, the failed write,
  // then the directory. The last one names read, not open, because opening a directory for reading
  // succeeds.
  EXPECT_EQ("ERROR  : open(\"" + missing + "\") failure - No such file or directory\n" +
                "ERROR  : open(\"" + missing + "\") failure - No such file or directory\n" +
                "ERROR  : open(\"" + missing + "\") failure - No such file or directory\n" +
                "ERROR  : Unable to open file \"" + nodir +
                "\" for writing - No such file or directory\n" + "ERROR  : read(\"" + dir.path() +
                "\") failure - Is a directory\n",
            log.text());
}

TEST(FileUtils, MemoryMap) {
  TempDir dir;
  write_bytes(dir / "f", "mapped bytes");
  off_t len = 0;
  void* map = FileUtils::mmap(dir / "f", &len);
  ASSERT_NE(nullptr, map);
  EXPECT_EQ(12, len);
  EXPECT_EQ("mapped bytes", String((const char*)map, len));
  // The caller unmaps the region, using the length that came back with it.
  munmap(map, len);

  // An empty file cannot be mapped, which is no failure.
  write_bytes(dir / "empty", "");
  len = 7;
  EXPECT_EQ(nullptr, FileUtils::mmap(dir / "empty", &len));
  EXPECT_EQ(0, len);

  String missing = dir / "missing";
  // A missing file ends the process, unlike an empty one, which gives null. The statement runs in
  // a child process, so redirecting the logger there does not affect this one.
  EXPECT_DEATH(
      {
        Logger::get()->out = stderr;
        FileUtils::mmap(missing, &len);
      },
      "Unable determine length of '" + missing + "' for memory mapping - No such file");
}

TEST(FileUtils, MakeDirectories) {
  TempDir dir;
  LogCapture log;
  log.writer()->show_line_numbers = false;
  // The first component exists beforehand, which checks that mkdirs accepts what is there and
  // creates just the rest.
  ASSERT_EQ(0, mkdir((dir / "a").c_str(), 0700));
  EXPECT_TRUE(FileUtils::mkdirs(dir / "a/b/c"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
  struct stat st;
  ASSERT_EQ(0, stat((dir / "a/b").c_str(), &st));
  // The mask can be read only by setting it: umask(022) returns the old mask and leaves 022 in
  // force for the process. With an old mask of 022, mode 0755 passes through unchanged.
  EXPECT_EQ(0755u, st.st_mode & 0777 & ~(0777 & umask(022)));
  EXPECT_TRUE(FileUtils::mkdirs(dir / "a/b/c"));
  EXPECT_TRUE(FileUtils::mkdirs(dir / "d/"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "d"));
  EXPECT_EQ("", log.text());

  write_bytes(dir / "plain", "");
  errno = 0;
  // The existing file plain passes as the first component, and the failure comes one level down,
  // so the log names plain/b instead of the whole path asked for.
  EXPECT_FALSE(FileUtils::mkdirs(dir / "plain/b/c"));
  EXPECT_EQ(ENOTDIR, errno);
  EXPECT_EQ("ERROR  : Problem stat'ing directory '" + (dir / "plain/b") + "' - Not a directory\n",
            log.text());
}

TEST(FileUtils, PathHelpers) {
  TempDir dir;
  LogCapture log;
  log.writer()->show_line_numbers = false;
  write_bytes(dir / "f", "12345");
  EXPECT_TRUE(FileUtils::exists(dir / "f"));
  EXPECT_EQ(5u, FileUtils::size(dir / "f"));
  EXPECT_EQ(5, FileUtils::length(dir / "f"));
  EXPECT_TRUE(FileUtils::rename(dir / "f", dir / "g"));
  EXPECT_FALSE(FileUtils::exists(dir / "f"));
  // For a missing file size gives 0, the same as for an empty one, while length gives -1. Code
  // that must tell the two apart needs length or exists. Neither logs anything.
  EXPECT_EQ(0u, FileUtils::size(dir / "f"));
  EXPECT_EQ(-1, FileUtils::length(dir / "f"));
  EXPECT_EQ("", log.text());

  errno = 0;
  EXPECT_FALSE(FileUtils::rename(dir / "f", dir / "h"));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_TRUE(FileUtils::unlink(dir / "g"));
  errno = 0;
  EXPECT_FALSE(FileUtils::unlink(dir / "g"));
  EXPECT_EQ(ENOENT, errno);
  String text = log.text();
  EXPECT_THAT(text, HasSubstr("ERROR  : rename(\"" + (dir / "f") + "\", \"" + (dir / "h") +
                              "\") failed - No such file or directory\n"));
  EXPECT_THAT(text, HasSubstr("ERROR  : unlink(\"" + (dir / "g") +
                              "\") failed - No such file or directory\n"));

  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/x/", "/x/"}, {"/x", "/x/"}, {"", "/"}, {"/", "/"}};
  for (const Case& c : cases) {
    String path = c.in;
    FileUtils::add_trailing_slash(path);
    EXPECT_EQ(c.out, path) << c.in;
  }
}

TEST(FileUtils, ExpandTilde) {
  // The expected homes come from the password database rather than from the HOME variable, which
  // may differ. An unknown or overlong user name returns false and leaves the path as it was, as
  // does a tilde that isn't at the start.
  struct passwd* me = getpwuid(getuid());
  ASSERT_NE(nullptr, me);
  String home = me->pw_dir;
  struct passwd* root = getpwnam("root");
  ASSERT_NE(nullptr, root);
  String root_home = root->pw_dir;

  struct Case {
    String in;
    bool expanded;
    String out;
  } cases[] = {
      {"~/data", true, home + "/data"},
      {"~", true, home},
      {"~root/x/y", true, root_home + "/x/y"},
      {"~root", true, root_home},
      {"~nobody-such/x", false, "~nobody-such/x"},
      {"~" + String(300, 'u'), false, "~" + String(300, 'u')},
      {"/abs/~", false, "/abs/~"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    String path = c.in;
    EXPECT_EQ(c.expanded, FileUtils::expand_tilde(path)) << c.in;
    EXPECT_EQ(c.out, path) << c.in;
  }
}

TEST(FileUtils, ReadDirectory) {
  TempDir dir;
  for (const char* name : {"sda", "sdb", "sda1", "hdc", "xsda"})
    write_bytes(dir / name, "");

  auto names = [](const std::vector<struct dirent>& listing) {
    std::vector<String> result;
    for (const struct dirent& entry : listing)
      result.push_back(entry.d_name);
    // The order in which a directory lists its entries is unspecified, so names are sorted before
    // comparing.
    std::sort(result.begin(), result.end());
    return result;
  };

  std::vector<struct dirent> listing;
  // The pattern is a regular expression that must match the whole name: the final [a-z]? is
  // optional, so sda fits, while sda1 fails on its digit and xsda on its first letter.
  FileUtils::readdir(dir.path(), "sd[a-z][a-z]?", listing);
  EXPECT_EQ((std::vector<String>{"sda", "sdb"}), names(listing));
  // The listing is added to.
  FileUtils::readdir(dir.path(), "hd[a-z]", listing);
  EXPECT_EQ((std::vector<String>{"hdc", "sda", "sdb"}), names(listing));

  listing.clear();
  FileUtils::readdir(dir.path(), "", listing);
  EXPECT_EQ((std::vector<String>{".", "..", "hdc", "sda", "sda1", "sdb", "xsda"}), names(listing));

  LogCapture log;
  log.writer()->show_line_numbers = false;
  // One leftover entry shows that a failed open leaves the listing alone and neither clears nor
  // extends it.
  listing.resize(1);
  FileUtils::readdir(dir / "missing", "", listing);
  EXPECT_EQ(1u, listing.size());
  EXPECT_EQ("ERROR  : Unable to open directory '" + (dir / "missing") +
                "' - No such file or directory\n",
            log.text());
}

TEST(FileUtils, SetFlags) {
  LogCapture log; // before the pipe, so that its descriptors stay closed
  log.writer()->show_line_numbers = false;
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  EXPECT_TRUE(FileUtils::set_flags(fds[0], O_NONBLOCK));
  EXPECT_TRUE(fcntl(fds[0], F_GETFL) & O_NONBLOCK);
  // The two ends of a pipe have separate status flags, so changing the read end must not affect
  // the write end.
  EXPECT_FALSE(fcntl(fds[1], F_GETFL) & O_NONBLOCK);
  close(fds[0]);
  close(fds[1]);

  errno = 0;
  EXPECT_FALSE(FileUtils::set_flags(fds[0], O_NONBLOCK));
  EXPECT_EQ(EBADF, errno);
  EXPECT_EQ("ERROR  : set_flags: fcnt(F_GETFL) failed : Bad file descriptor\n", log.text());
}
