/*
 * Exercises file handles of the hdfs C API end to end: opening in each mode, reading, writing,
 * seeking, telling, flushing and closing, then the errors for bad paths and misused handles. The
 * tests work on the connection and fresh root that the fixture sets up, so no test sees another's
 * files. What the library reports is checked against the host's own view: put() seeds files and
 * contents() reads them back without going through the library. Failure cases sit in tables that
 * pair a call with its expected errno.
 */
#include "LocalRoot.h"

#include <functional>
#include <sys/stat.h>

namespace Cindral::LocalHdfs {
namespace {

// Opens at the end and keeps what is there, whereas O_WRONLY alone empties an existing file.
constexpr int APPEND = O_WRONLY | O_APPEND;

class FileTest : public LocalRoot {
protected:
  // Returns just the bytes that arrived, so a short read gives a shorter string. A failure gives
  // "<failed>", which keeps it apart from the empty string of end of file. The length sizes the
  // buffer and must not be negative.
  std::string read(hdfsFile file, tSize length) {
    std::string data(length, '\0');
    tSize n = hdfsRead(m_fs, file, data.data(), length);
    return n < 0 ? "<failed>" : data.substr(0, n);
  }

  // Follows the same conventions as read(), but takes its offset from the caller instead of the
  // handle.
  std::string pread(hdfsFile file, tOffset position, tSize length) {
    std::string data(length, '\0');
    tSize n = hdfsPread(m_fs, file, position, data.data(), length);
    return n < 0 ? "<failed>" : data.substr(0, n);
  }
};

TEST_F(FileTest, WrittenBytesReadBackWithPositions) {
  hdfsFile out = hdfsOpenFile(m_fs, "/f", O_WRONLY, 0, 0, 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(hdfsTell(m_fs, out), 0);
  EXPECT_EQ(hdfsWrite(m_fs, out, "hello", 5), 5);
  // An empty write is a success of 0 bytes, and the position stays at 5.
  EXPECT_EQ(hdfsWrite(m_fs, out, "", 0), 0);
  EXPECT_EQ(hdfsTell(m_fs, out), 5);
  // Nothing is held back in the library: the bytes are in the file before flush or close.
  EXPECT_EQ(contents(m_root / "f"), "hello");
  EXPECT_EQ(hdfsFlush(m_fs, out), 0);
  EXPECT_EQ(hdfsCloseFile(m_fs, out), 0);

  hdfsFile in = hdfsOpenFile(m_fs, "/f", O_RDONLY, 0, 0, 0);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(read(in, 3), "hel");
  EXPECT_EQ(hdfsTell(m_fs, in), 3);
  EXPECT_EQ(pread(in, 1, 3), "ell");
  EXPECT_EQ(hdfsTell(m_fs, in), 3) << "pread moved the position";
  // From position 3 of "hello" two bytes are left, so asking for 100 returns those two rather than
  // failing.
  EXPECT_EQ(read(in, 100), "lo");
  EXPECT_EQ(hdfsTell(m_fs, in), 5);
  EXPECT_EQ(read(in, 100), "") << "end of file reads 0 bytes";
  EXPECT_EQ(hdfsTell(m_fs, in), 5);
  // Offsets at the end (5) and far past it (1000) both read 0 bytes; neither is an error.
  EXPECT_EQ(pread(in, 5, 10), "");
  EXPECT_EQ(pread(in, 1000, 10), "");
  EXPECT_EQ(hdfsSeek(m_fs, in, 1), 0);
  EXPECT_EQ(hdfsTell(m_fs, in), 1);
  EXPECT_EQ(read(in, 2), "el");
  // Flushing a handle opened for reading succeeds as well.
  EXPECT_EQ(hdfsFlush(m_fs, in), 0);
  EXPECT_EQ(hdfsCloseFile(m_fs, in), 0);
}

TEST_F(FileTest, CreateTruncatesAndAppendContinues) {
  put(m_root / "over", "old content");
  put(m_root / "add", "abcde");

  // The new content is shorter than the old on purpose: without truncation the file would end up
  // as "new content".
  hdfsFile over = hdfsOpenFile(m_fs, "/over", O_WRONLY, 0, 0, 0);
  ASSERT_NE(over, nullptr);
  EXPECT_EQ(hdfsWrite(m_fs, over, "new", 3), 3);
  EXPECT_EQ(hdfsCloseFile(m_fs, over), 0);
  EXPECT_EQ(contents(m_root / "over"), "new");

  hdfsFile add = hdfsOpenFile(m_fs, "/add", APPEND, 0, 0, 0);
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(hdfsTell(m_fs, add), 5) << "an append starts at the file's length";
  EXPECT_EQ(hdfsWrite(m_fs, add, "xyz", 3), 3);
  EXPECT_EQ(hdfsTell(m_fs, add), 8);
  EXPECT_EQ(hdfsCloseFile(m_fs, add), 0);
  EXPECT_EQ(contents(m_root / "add"), "abcdexyz");
}

// The first open creates the file and the second must not empty it. Each handle's position follows
// the other's writes: 3 after "abc", 7 after "defg", so "h" lands at offset 7.
TEST_F(FileTest, AppendHandlesOfOneFileTellItsEnd) {
  hdfsFile first = hdfsOpenFile(m_fs, "/log", APPEND, 0, 0, 0);
  hdfsFile second = hdfsOpenFile(m_fs, "/log", APPEND, 0, 0, 0);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(hdfsWrite(m_fs, first, "abc", 3), 3);
  EXPECT_EQ(hdfsTell(m_fs, second), 3);
  EXPECT_EQ(hdfsWrite(m_fs, second, "defg", 4), 4);
  EXPECT_EQ(hdfsTell(m_fs, first), 7) << "where the next byte of the first handle lands";
  EXPECT_EQ(hdfsWrite(m_fs, first, "h", 1), 1);
  EXPECT_EQ(hdfsCloseFile(m_fs, first), 0);
  EXPECT_EQ(hdfsCloseFile(m_fs, second), 0);
  EXPECT_EQ(contents(m_root / "log"), "abcdefgh");
}

TEST_F(FileTest, WritesCreateMissingFilesAndParents) {
  // Buffer size, replication and block size are ignored, whatever their value.
  struct Case {
    const char* path;
    int flags;
    int buffer_size;
    short replication;
    // The last case's 0x80000000 does not fit a signed 32-bit size and arrives as its most
    // negative value.
    tSize block_size;
  } cases[] = {
      {"/new", O_WRONLY, 0, 0, 0},
      {"/deep/er/created", O_WRONLY, -1, -1, -1},
      {"appended", APPEND, 65536, 3, 67108864},
      {"/deep/appended", APPEND, 0, 0, static_cast<tSize>(0x80000000u)},
  };
  for (const Case& c : cases) {
    hdfsFile file = hdfsOpenFile(m_fs, c.path, c.flags, c.buffer_size, c.replication, c.block_size);
    ASSERT_NE(file, nullptr) << c.path << ": " << std::strerror(errno);
    // Append handles start at 0 here too, since the file did not exist before.
    EXPECT_EQ(hdfsTell(m_fs, file), 0) << c.path;
    EXPECT_EQ(hdfsWrite(m_fs, file, "1", 1), 1) << c.path;
    EXPECT_EQ(hdfsCloseFile(m_fs, file), 0) << c.path;
    // The leading slash has to go: joining m_root with an absolute path would discard m_root and
    // name a file of the host. A path without a slash, such as "appended", resolves to the root as
    // well.
    EXPECT_EQ(contents(m_root / (c.path[0] == '/' ? c.path + 1 : c.path)), "1") << c.path;
  }
}

TEST_F(FileTest, OpenFailures) {
  put(m_root / "file", "x");
  std::filesystem::create_directories(m_root / "dir");
  ASSERT_EQ(::mkfifo((m_root / "fifo").c_str(), 0600), 0);
  // Longer than the usual limit of 255 bytes for one name. The string must outlive the table,
  // which keeps only its c_str() pointer.
  std::string long_name = "/" + std::string(300, 'n');
  struct Case {
    const char* path;
    int flags;
    int error; // 0: any error
  } cases[] = {
      {"/missing", O_RDONLY, ENOENT},
      {"/nodir/missing", O_RDONLY, ENOENT},
      {"/dir", O_RDONLY, EISDIR},
      {"/dir", O_WRONLY, EISDIR},
      {"/dir/", APPEND, EISDIR},
      {"/", O_RDONLY, EISDIR},
      {"/", O_WRONLY, EISDIR},
      {"/file", O_RDWR, EINVAL},
      {"/file", O_RDWR | O_APPEND, EINVAL},
      {"", O_RDONLY, EINVAL},
      {"", O_WRONLY, EINVAL},
      {nullptr, O_RDONLY, EINVAL},
      {"/file/below", O_RDONLY, ENOTDIR},
      {"/file/below", O_WRONLY, ENOTDIR},
      {long_name.c_str(), O_RDONLY, ENAMETOOLONG},
      {long_name.c_str(), O_WRONLY, ENAMETOOLONG},
      // A FIFO is no file: refused at once rather than waiting for a peer.
      {"/fifo", O_RDONLY, EINVAL},
      {"/fifo", O_WRONLY, 0},
  };
  for (const Case& c : cases) {
    // One case passes a null path, from which a std::string cannot be built.
    std::string label = std::string(c.path ? c.path : "NULL") + " flags " + std::to_string(c.flags);
    // Cleared so that an error left by the previous case cannot pass for this one's.
    errno = 0;
    hdfsFile file = hdfsOpenFile(m_fs, c.path, c.flags, 0, 0, 0);
    EXPECT_EQ(file, nullptr) << label;
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error) << label << ": " << std::strerror(errno);
    } else {
      EXPECT_NE(errno, 0) << label;
    }
    // The expectation above does not end the test, so a handle opened against expectation is still
    // closed.
    if (file != nullptr)
      hdfsCloseFile(m_fs, file);
  }
  // The refused opens of "/file" and of paths below it must not have truncated it.
  EXPECT_EQ(contents(m_root / "file"), "x");
}

TEST_F(FileTest, MisusedHandlesAndArguments) {
  put(m_root / "r", "readable");
  hdfsFile in = hdfsOpenFile(m_fs, "/r", O_RDONLY, 0, 0, 0);
  hdfsFile out = hdfsOpenFile(m_fs, "/w", O_WRONLY, 0, 0, 0);
  hdfsFile add = hdfsOpenFile(m_fs, "/a", APPEND, 0, 0, 0);
  ASSERT_TRUE(in && out && add);
  char buffer[16];
  struct Case {
    const char* call;
    // The calls return different integer types; long carries the -1 of each.
    std::function<long()> run;
    int error;
  } cases[] = {
      {"read a write handle", [&] { return hdfsRead(m_fs, out, buffer, 4); }, EBADF},
      {"read an append handle", [&] { return hdfsRead(m_fs, add, buffer, 4); }, EBADF},
      {"pread a write handle", [&] { return hdfsPread(m_fs, out, 0, buffer, 4); }, EBADF},
      {"seek a write handle", [&] { return hdfsSeek(m_fs, out, 0); }, EBADF},
      {"seek an append handle", [&] { return hdfsSeek(m_fs, add, 0); }, EBADF},
      {"write a read handle", [&] { return hdfsWrite(m_fs, in, "x", 1); }, EBADF},
      {"read a NULL handle", [&] { return hdfsRead(m_fs, nullptr, buffer, 4); }, EBADF},
      {"write a NULL handle", [&] { return hdfsWrite(m_fs, nullptr, "x", 1); }, EBADF},
      {"tell a NULL handle", [&] { return hdfsTell(m_fs, nullptr); }, EBADF},
      {"close a NULL handle", [&] { return hdfsCloseFile(m_fs, nullptr); }, EBADF},
      {"negative read length", [&] { return hdfsRead(m_fs, in, buffer, -1); }, EINVAL},
      {"negative pread length", [&] { return hdfsPread(m_fs, in, 0, buffer, -1); }, EINVAL},
      {"negative pread position", [&] { return hdfsPread(m_fs, in, -1, buffer, 4); }, EINVAL},
      {"pread position of 2^63 and more", [&] { return hdfsPread(m_fs, in, INT64_MIN, buffer, 4); },
       EINVAL},
      {"negative write length", [&] { return hdfsWrite(m_fs, out, "x", -1); }, EINVAL},
      {"negative seek position", [&] { return hdfsSeek(m_fs, in, -1); }, EINVAL},
      {"read into NULL", [&] { return hdfsRead(m_fs, in, nullptr, 4); }, EINVAL},
      {"write from NULL", [&] { return hdfsWrite(m_fs, out, nullptr, 4); }, EINVAL},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(c.run(), -1) << c.call;
    EXPECT_EQ(errno, c.error) << c.call << ": " << std::strerror(errno);
  }
  // None of the refused calls moved a position or changed a file.
  EXPECT_EQ(hdfsTell(m_fs, in), 0);
  EXPECT_EQ(hdfsTell(m_fs, out), 0);
  EXPECT_EQ(contents(m_root / "r"), "readable");
  // A handle stays usable after refused calls and still closes normally.
  for (hdfsFile file : {in, out, add})
    EXPECT_EQ(hdfsCloseFile(m_fs, file), 0);
}

} // namespace
} // namespace Cindral::LocalHdfs
