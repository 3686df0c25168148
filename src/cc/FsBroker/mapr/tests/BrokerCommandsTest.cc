// Every command of the broker program, over loopback, through the messaging layer: the answers
// of the happy paths, the error answers the local cluster client produces, bad handles and
// malformed requests.

#include "FsBroker/tests/support/BrokerClient.h"
#include "FsBroker/tests/support/BrokerFixture.h"
#include "FsBroker/tests/support/RecordBytes.h"

#include "FsBroker/Lib/Protocol.h"
#include "FsBroker/Lib/Request/Parameters/Append.h"
#include "FsBroker/Lib/Request/Parameters/Close.h"
#include "FsBroker/Lib/Request/Parameters/Create.h"
#include "FsBroker/Lib/Request/Parameters/Debug.h"
#include "FsBroker/Lib/Request/Parameters/Exists.h"
#include "FsBroker/Lib/Request/Parameters/Flush.h"
#include "FsBroker/Lib/Request/Parameters/Length.h"
#include "FsBroker/Lib/Request/Parameters/Mkdirs.h"
#include "FsBroker/Lib/Request/Parameters/Open.h"
#include "FsBroker/Lib/Request/Parameters/Pread.h"
#include "FsBroker/Lib/Request/Parameters/Read.h"
#include "FsBroker/Lib/Request/Parameters/Readdir.h"
#include "FsBroker/Lib/Request/Parameters/Remove.h"
#include "FsBroker/Lib/Request/Parameters/Rename.h"
#include "FsBroker/Lib/Request/Parameters/Rmdir.h"
#include "FsBroker/Lib/Request/Parameters/Seek.h"

#include "AsyncComm/CommHeader.h"
#include "Common/Error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace Cindral;
using namespace Cindral::FsBroker::Test;

namespace {

namespace Params = Cindral::FsBroker::Lib::Request::Parameters;
using BrokerProtocol = Cindral::FsBroker::Lib::Protocol;

/// The cluster client under the broker: the one the program links, or the fault-injecting
/// stand-in over it, answering with Apache's conventions where they differ from the vendor's.
struct ClusterClient {
  // Shown by PrintTo in failure messages and used as the last part of each test's name, so it must
  // be unique and keep to letters, digits and underscores, as GoogleTest requires.
  const char* name;
  // Chooses the program SetUp starts, and with it whether Apache's conventions are switched on
  // through the environment.
  bool stand_in;
  // What the expected answers depend on. It is kept apart from `stand_in` because the linked
  // library may follow Apache's conventions too.
  bool apache_conventions;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ClusterClient; without it a failure would show the struct as raw bytes.
void PrintTo(const ClusterClient& c, std::ostream* os) {
  *os << c.name;
}

// Runs each test once per cluster client. SetUp starts a new broker process for every run, so
// descriptor numbers begin again at 1 and no open file carries over from one test to the next.
class BrokerCommandsTest : public BrokerFixture,
                           public ::testing::WithParamInterface<ClusterClient> {
protected:
  void SetUp() override {
    // The order matters here: the path of the sync log is taken from the broker object, so that
    // comes first, and a process gets its environment when it starts, so the variables are set
    // before start_broker.
    broker = std::make_unique<BrokerProcess>(GetParam().stand_in ? faulty_broker_program()
                                                                 : broker_program());
    if (GetParam().stand_in)
      broker->set_env("CINDRAL_TEST_HDFS_CONVENTIONS", "apache");
    broker->set_env("CINDRAL_TEST_HDFS_SYNC_LOG", sync_log());
    start_broker({"--logging-level=debug"});
  }

  bool apache_conventions() const { return GetParam().apache_conventions; }

  /// Where the stand-in for Apache's libhdfs notes every sync that makes data durable.
  std::string sync_log() const { return broker->dir() + "/syncs"; }

  // Counts the lines of the sync log, one for each sync. A log that does not exist yet cannot be
  // opened, reads as empty and counts as 0, so this may be called before the first sync.
  size_t durable_syncs() const {
    std::ifstream in(sync_log());
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  }
};

/// The names of a listing, each with a '/' behind directories.
std::vector<std::string> names_of(const std::vector<FilesystemDirent>& listing) {
  // The order of the listing is kept, so comparing the result with a list of names checks the
  // order of the entries as well.
  std::vector<std::string> names;
  for (auto& entry : listing)
    names.push_back(entry.name + (entry.is_dir ? "/" : ""));
  return names;
}

// Numbers are spent in order and not reused: the first open gets 1, the failed one uses up 2, the
// create gets 3, and after descriptor 1 is closed the next open gets 4 rather than 1.
TEST_P(BrokerCommandsTest, DescriptorsStartAtOneAndAFailedOpenSpendsItsNumber) {
  put_file("a", "x");
  EXPECT_EQ(client->open_fd("/a"), 1);
  EXPECT_EQ(client->open("/missing").error(), Error::FSBROKER_BAD_FILENAME);
  EXPECT_EQ(client->create_fd("/b"), 3);
  // Closed descriptors are not handed out again.
  EXPECT_EQ(client->close_file(1).error(), 0);
  EXPECT_EQ(client->open_fd("/a"), 4);
}

// Writes 11 bytes in two appends ("hello " at offset 0, "world" at offset 6), then follows the
// read position through the file: 0, 5, 11, unchanged by the two preads, and 2 after the seek.
TEST_P(BrokerCommandsTest, WrittenDataReadsBackThroughEveryReadCommand) {
  int32_t fd = client->create_fd("/dir/sub/file");
  BrokerResponse first = client->append(fd, "hello ");
  ASSERT_EQ(first.error(), 0) << first.describe();
  EXPECT_EQ(first.appended().get_offset(), 0u);
  EXPECT_EQ(first.appended().get_amount(), 6u);
  BrokerResponse second = client->append(fd, "world", true);
  ASSERT_EQ(second.error(), 0) << second.describe();
  EXPECT_EQ(second.appended().get_offset(), 6u);
  EXPECT_EQ(client->flush(fd).error(), 0);
  EXPECT_EQ(client->close_file(fd).error(), 0);
  EXPECT_EQ(file_text("dir/sub/file"), "hello world");

  // Opened anew for reading, because a descriptor that create gave refuses reads as a bad handle.
  fd = client->open_fd("/dir/sub/file");
  BrokerResponse head = client->read(fd, 5);
  EXPECT_EQ(head.offset(), 0u);
  EXPECT_EQ(head.data(), "hello");
  BrokerResponse rest = client->read(fd, 100);
  EXPECT_EQ(rest.offset(), 5u);
  EXPECT_EQ(rest.data(), " world");
  // At the end of the file: the offset and no data.
  BrokerResponse end = client->read(fd, 100);
  EXPECT_EQ(end.offset(), 11u);
  EXPECT_EQ(end.data(), "");
  // An answer without data still has its 18 bytes of fixed fields, so the client can read the
  // offset at the end of the file as it does anywhere else.
  EXPECT_EQ(end.payload.size(), 4u + 14u);

  // pread answers the requested offset and leaves the position alone.
  BrokerResponse positioned = client->pread(fd, 6, 3);
  EXPECT_EQ(positioned.offset(), 6u);
  EXPECT_EQ(positioned.data(), "wor");
  EXPECT_EQ(client->pread(fd, 50, 10).data(), "");
  // The position is still 11, so neither the pread inside the file nor the one beyond its end has
  // moved it.
  EXPECT_EQ(client->read(fd, 10).offset(), 11u);

  // From offset 2 of "hello world" the next three bytes are "llo"; the read has to report 2 as its
  // offset, the place its bytes came from.
  EXPECT_EQ(client->seek(fd, 2).error(), 0);
  BrokerResponse after_seek = client->read(fd, 3);
  EXPECT_EQ(after_seek.offset(), 2u);
  EXPECT_EQ(after_seek.data(), "llo");

  // Closing twice answers OK both times.
  EXPECT_EQ(client->close_file(fd).error(), 0);
  EXPECT_EQ(client->close_file(fd).error(), 0);
}

// The size, 3,145,735 bytes, is no multiple of 512, so the last part of the read does not fill an
// aligned block.
TEST_P(BrokerCommandsTest, LargeReadArrivesWhole) {
  std::string content(3 * 1024 * 1024 + 7, '\0');
  // The first term alone repeats every 256 bytes, so a block misplaced by a multiple of 256 would
  // go unseen. The second term grows by one every 977 bytes and shifts the pattern: bytes 65,536
  // apart differ by 67 or 68.
  for (size_t i = 0; i < content.size(); i++)
    content[i] = static_cast<char>(i * 131 + i / 977);
  put_file("big", content);
  int32_t fd = client->open_fd("/big");
  // Asks for 100 bytes more than the file holds, so the answer has to end where the file does.
  BrokerResponse whole = client->read(fd, static_cast<uint32_t>(content.size() + 100));
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print megabytes of content when the two
  // differ.
  EXPECT_TRUE(whole.data() == content);
  EXPECT_EQ(client->pread(fd, 1000000, 10).data(), content.substr(1000000, 10));
}

TEST_P(BrokerCommandsTest, CreateOverwritesOrAppendsByTheOverwriteFlag) {
  put_file("log", "abc");
  // Flags of 0 leave out the overwrite flag: the three bytes "abc" stay and the first append is
  // answered with offset 3.
  int32_t fd = client->create("/log", 0).fd();
  BrokerResponse appended = client->append(fd, "de");
  // In append mode the data lands behind what the file held.
  EXPECT_EQ(appended.appended().get_offset(), 3u);
  client->close_file(fd);
  EXPECT_EQ(file_text("log"), "abcde");

  // The value 2 is the overwrite flag: the five bytes written so far are dropped, and the first
  // append is answered with offset 0 again.
  fd = client->create("/log", 2).fd();
  EXPECT_EQ(client->append(fd, "x").appended().get_offset(), 0u);
  client->close_file(fd);
  EXPECT_EQ(file_text("log"), "x");
}

TEST_P(BrokerCommandsTest, AppendTakesItsDataFromTheAlignmentOffset) {
  int32_t fd = client->create_fd("/aligned");
  const std::string data = "aligned data";
  std::vector<uint8_t> payload =
      encode_record(Params::Append(fd, static_cast<uint32_t>(data.size()), false));
  // Fills the space between the record and the data with 'P' up to byte 64, the alignment passed
  // to the call below. The 12 bytes of data then lie at 64 to 75, and a broker that took them from
  // right behind the record would write 'P's into the file.
  payload.resize(64, 'P');
  payload.insert(payload.end(), data.begin(), data.end());
  BrokerResponse r = client->call(BrokerProtocol::COMMAND_APPEND, payload, 64);
  ASSERT_EQ(r.error(), 0) << r.describe();
  EXPECT_EQ(r.appended().get_amount(), data.size());
  // The descriptor is still open, so the data is flushed before the file is looked at on disk.
  client->flush(fd);
  EXPECT_EQ(file_text("aligned"), data);
}

// Each request promises 10 bytes and brings 9 or fewer at the place where the data should begin.
// The broker has to notice this before it writes, or part of the data would end up in the file.
TEST_P(BrokerCommandsTest, AppendShorterThanItsAmountIsRefusedAndWritesNothing) {
  int32_t fd = client->create_fd("/short");
  struct Case {
    const char* what;
    uint16_t alignment;
    // The length the record is filled up to; 0 leaves it at its own length.
    size_t padding;
  };
  for (const Case& c : {Case{"data one byte short", 0, 0}, Case{"alignment inside", 32, 32},
                        Case{"alignment beyond the payload", 4096, 0}}) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> payload = encode_record(Params::Append(fd, 10, false));
    payload.resize(c.padding ? c.padding : payload.size(), 'P');
    // Nine bytes where the record says ten. With the padding of 32 the payload is 41 bytes long,
    // which leaves 9 behind the alignment; an alignment of 4096 points past the end and leaves
    // none.
    payload.insert(payload.end(), 9, 'd');
    BrokerResponse r = client->call(BrokerProtocol::COMMAND_APPEND, payload, c.alignment);
    EXPECT_EQ(r.error(), Error::SERIALIZATION_INPUT_OVERRUN) << r.describe();
    EXPECT_EQ(r.error_text(), "Error handling APPEND message");
  }
  // Flushes first, so that bytes a refused append had left in a buffer would show up in the file.
  client->flush(fd);
  EXPECT_EQ(file_text("short"), "");
}

TEST_P(BrokerCommandsTest, DirectoriesListingsAndExistence) {
  // The trailing slashes do not count: the directory made is /a/b, and its missing parent /a is
  // made with it.
  ASSERT_EQ(client->mkdirs("/a/b///").error(), 0);
  EXPECT_TRUE(std::filesystem::is_directory(broker->root() + "/a/b"));
  put_file("a/file", "12345");
  put_file("a/.hidden", "");

  BrokerResponse listed = client->readdir("/a");
  ASSERT_EQ(listed.error(), 0) << listed.describe();
  std::vector<FilesystemDirent> listing = listed.listing();
  // The dot filter looks at the listed name, which is a full path here: dot files are listed.
  EXPECT_EQ(names_of(listing), (std::vector<std::string>{".hidden", "b/", "file"}));
  // Stops here on a listing of another size, because the next line reads the third entry.
  ASSERT_EQ(listing.size(), 3u);
  EXPECT_EQ(listing[2].length, 5u);
  // A directory without entries gives an empty listing, unlike a missing one, which is an error.
  EXPECT_TRUE(client->readdir("/a/b").listing().empty());

  EXPECT_TRUE(client->exists("/a/b").exists());
  EXPECT_TRUE(client->exists("/a/file").exists());
  EXPECT_FALSE(client->exists("/a/missing").exists());

  // The file is not open for writing, so the accurate length and the quick one have to agree.
  EXPECT_EQ(client->length("/a/file", false).length(), 5u);
  EXPECT_EQ(client->length("/a/file", true).length(), 5u);
}

TEST_P(BrokerCommandsTest, RenameRemoveAndRmdir) {
  // The tree is two levels deep below t and has a file on each of them, so the rmdir further down
  // has to descend and delete files before it can drop the directories.
  put_file("t/x/one", "1");
  put_file("t/x/y/two", "22");
  put_file("t/three", "333");

  EXPECT_EQ(client->rename("/t/three", "/t/four").error(), 0);
  EXPECT_FALSE(on_disk("t/three"));
  EXPECT_EQ(file_text("t/four"), "333");

  EXPECT_EQ(client->remove("/t/four").error(), 0);
  EXPECT_FALSE(on_disk("t/four"));

  // rmdir removes the whole tree; a directory that is not there is no error.
  EXPECT_EQ(client->rmdir("/t/").error(), 0);
  EXPECT_FALSE(on_disk("t"));
  EXPECT_EQ(client->rmdir("/t").error(), 0);
}

// Sends four kinds of request with twelve spellings of the root and checks after each that nothing
// on disk has changed. A check that compared the path with "/" alone would miss most of them.
TEST_P(BrokerCommandsTest, TheRootIsNeitherRemovedNorRenamedHoweverItIsSpelt) {
  put_file("precious/file", "x");
  // The source of the "rename onto" request, so it must still be there, with its content, after
  // the refusal.
  put_file("other", "y");
  struct Request {
    const char* what;
    std::function<BrokerResponse(const char*)> send;
    int code;
  };
  // The codes are not the same for all four: remove answers that permission is denied, while rmdir
  // and both renames answer an I/O error.
  const std::vector<Request> requests = {
      {"rmdir", [&](const char* p) { return client->rmdir(p); }, Error::FSBROKER_IO_ERROR},
      {"remove", [&](const char* p) { return client->remove(p); },
       Error::FSBROKER_PERMISSION_DENIED},
      {"rename from", [&](const char* p) { return client->rename(p, "/moved"); },
       Error::FSBROKER_IO_ERROR},
      {"rename onto", [&](const char* p) { return client->rename("/other", p); },
       Error::FSBROKER_IO_ERROR},
  };
  // Besides doubled slashes and dots, the spellings include paths that go down and climb back,
  // such as "/precious/..", and relative ones, which count from the root. They become the root
  // only once their ".." parts are resolved.
  for (const char* spelling : {"/", "//", "/.", "/./", "///.//", "/..", "/precious/..",
                               "/precious/../.", ".", "./", "precious/..", "precious/file/../.."}) {
    for (const Request& request : requests) {
      SCOPED_TRACE(std::string(request.what) + " '" + spelling + "'");
      BrokerResponse r = request.send(spelling);
      EXPECT_EQ(r.error(), request.code) << r.describe();
      // These are assertions, not expectations: once a request has damaged the tree, the remaining
      // ones would run against something else and their results would mean nothing.
      ASSERT_EQ(file_text("precious/file"), "x");
      ASSERT_EQ(file_text("other"), "y");
      ASSERT_FALSE(on_disk("moved"));
    }
  }
}

TEST_P(BrokerCommandsTest, PathsBeyondTheHostsLimitsAreRefusedAndLeaveNothingBehind) {
  std::string too_deep;
  // Two bytes a level make 6,000 bytes, well beyond the limit of 4,096, though each single name is
  // short.
  for (int level = 0; level < 3000; ++level)
    too_deep += "/d";
  // Two paths that are too long as a whole, and one short path whose last name has 256 bytes, one
  // more than Linux file systems usually allow.
  const std::vector<BrokerResponse> refused = {
      client->mkdirs(too_deep),
      client->create(too_deep + "/file"),
      client->create("/x/" + std::string(256, 'n'), 0),
  };
  for (const BrokerResponse& r : refused) {
    EXPECT_EQ(r.error(), Error::FSBROKER_BAD_FILENAME) << r.describe();
    EXPECT_EQ(r.error_text(), strerror(ENAMETOOLONG));
  }
  // Both mkdirs and create make missing parent directories. The length has to be checked before
  // the first of them is made, or a refused request would leave /d or /x behind.
  EXPECT_FALSE(on_disk("d"));
  EXPECT_FALSE(on_disk("x"));

  // At the limit, 4,096 bytes, a tree is made, seen and removed like any other.
  std::string deepest = too_deep.substr(0, 4096);
  // 4,096 bytes are 2,048 nested directories. With the served directory in front, the full host
  // path is longer than Linux takes in a single call, so the test looks for the tree through the
  // broker and not on disk.
  ASSERT_EQ(client->mkdirs(deepest).error(), 0);
  EXPECT_TRUE(client->exists(deepest).exists());
  EXPECT_EQ(client->rmdir("/d").error(), 0);
  EXPECT_FALSE(on_disk("d"));
}

TEST_P(BrokerCommandsTest, EmptyDirectoriesAreListedAndRemoved) {
  ASSERT_EQ(client->mkdirs("/empty").error(), 0);
  BrokerResponse listed = client->readdir("/empty");
  ASSERT_EQ(listed.error(), 0) << listed.describe();
  EXPECT_TRUE(listed.listing().empty());

  put_file("tree/file", "x");
  // Leaves a file, an empty directory and a directory holding two empty ones side by side. tree/b
  // can go only after both of its children have gone.
  for (const char* dir : {"tree/a", "tree/b/c", "tree/b/d"})
    std::filesystem::create_directories(broker->root() + "/" + dir);
  BrokerResponse removed = client->rmdir("/tree");
  EXPECT_EQ(removed.error(), 0) << removed.describe();
  EXPECT_FALSE(on_disk("tree"));
}

// The file and its directory /new are both missing, and the create makes both. The offsets then
// run as in any new file: 0, and 6 behind the six bytes of "first ".
TEST_P(BrokerCommandsTest, CreateWithoutOverwriteMakesAMissingFileToAppendTo) {
  int32_t fd = client->create("/new/log", 0).fd();
  BrokerResponse first = client->append(fd, "first ");
  ASSERT_EQ(first.error(), 0) << first.describe();
  EXPECT_EQ(first.appended().get_offset(), 0u);
  EXPECT_EQ(client->append(fd, "second").appended().get_offset(), 6u);
  EXPECT_EQ(client->close_file(fd).error(), 0);
  EXPECT_EQ(file_text("new/log"), "first second");
}

// Where the linked library has hdfsHSync, Apache's way to durable data, the broker calls it after
// every flush; otherwise the library's flush is durable (the local library's is tested on its
// own).
TEST_P(BrokerCommandsTest, FlushAndSyncedAppendAnswerOnceTheDataIsDurable) {
#ifdef CINDRAL_HDFS_HAS_HSYNC
  const size_t syncs_per_flush = 1;
#else
  const size_t syncs_per_flush = 0;
#endif
  int32_t fd = client->create_fd("/durable");
  BrokerResponse synced = client->append(fd, "synced", true);
  ASSERT_EQ(synced.error(), 0) << synced.describe();
  // With hdfsHSync the count goes 1, 1, 2: the synced append adds one, the plain append none, the
  // flush one. Without it the count stays 0 throughout.
  EXPECT_EQ(durable_syncs(), syncs_per_flush);
  ASSERT_EQ(client->append(fd, " flushed").error(), 0);
  EXPECT_EQ(durable_syncs(), syncs_per_flush);
  EXPECT_EQ(client->flush(fd).error(), 0);
  EXPECT_EQ(durable_syncs(), 2 * syncs_per_flush);
  EXPECT_EQ(file_text("durable"), "synced flushed");
}

// What a create made (the file, and the directory it made on the way) is made durable by the
// first sync wherever it has moved since: the sync answers only a real failure.
TEST_P(BrokerCommandsTest, SyncsAfterARenameOfWhatACreateMadeAnswerSuccess) {
  struct Case {
    const char* renamed;
    const char* from;
    const char* to;
    const char* file; // where the file is now, under the root
  };
  // Three ways in which the path given to create stops being true while the file is open: its
  // directory is renamed, the file itself is, or a directory further up. A sync that went back to
  // the old path would find nothing there and fail.
  const Case cases[] = {
      {"the directory the create made", "/r1/made", "/r1/moved", "r1/moved/f"},
      {"the file", "/r1/made/f", "/r1/made/g", "r1/made/g"},
      {"a directory above", "/r1", "/r2", "r2/made/f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("renaming ") + c.renamed);
    // /r1 is there beforehand, so the create makes just the directory "made" and the file in it.
    ASSERT_EQ(client->mkdirs("/r1").error(), 0);
    BrokerResponse created = client->create("/r1/made/f", 0);
    ASSERT_EQ(created.error(), 0) << created.describe();
    int32_t fd = created.fd();
    BrokerResponse renamed = client->rename(c.from, c.to);
    ASSERT_EQ(renamed.error(), 0) << renamed.describe();
    // A braced list is evaluated from left to right, so the three requests go out in this order:
    // plain append, synced append, flush. The expected content, "first" followed by "synce",
    // depends on it.
    for (BrokerResponse answer :
         {client->append(fd, "first"), client->append(fd, "synce", true), client->flush(fd)})
      EXPECT_EQ(answer.error(), 0) << answer.describe();
    EXPECT_EQ(client->close_file(fd).error(), 0);
    EXPECT_EQ(file_text(c.file), "firstsynce");
    // Clears both names, whichever of them the case used, so that the next case starts without
    // either; rmdir of a missing directory is no error.
    ASSERT_EQ(client->rmdir("/r1").error(), 0);
    ASSERT_EQ(client->rmdir("/r2").error(), 0);
  }
}

TEST_P(BrokerCommandsTest, OpenReadsWhateverItsFlagsAndAllOnesMeanDefaults) {
  put_file("keep", "kept");
  // With all bits set, the flags would include those for writing and overwriting if they were
  // obeyed. The file still opens for reading and keeps its content.
  int32_t fd = client->open("/keep", 0xffffffffu, 0xffffffffu).fd();
  EXPECT_EQ(client->read(fd, 10).data(), "kept");
  EXPECT_EQ(file_text("keep"), "kept");
  // The flags are logged as they came, 0xffffffff being 4294967295, while the buffer size of all
  // ones is logged as 0. The log is written by another process, so the test waits for the line.
  EXPECT_TRUE(broker->wait_for_log("open file='/keep' flags=4294967295 bufsz=0")) << broker->log();

  client->create_fd("/made");
  EXPECT_TRUE(broker->wait_for_log("create file='/made' flags=2 bufsz=0 replication=0 blksz=0"))
      << broker->log();
}

TEST_P(BrokerCommandsTest, StatusAndDebug) {
  BrokerResponse status = client->status();
  ASSERT_EQ(status.error(), 0) << status.describe();
  EXPECT_EQ(status.status(), std::make_pair(0, std::string()));

  BrokerResponse debug = client->debug(42, "parameters");
  EXPECT_EQ(debug.error(), Error::NOT_IMPLEMENTED);
  EXPECT_EQ(debug.error_text(), "Unsupported debug command - 42");
}

TEST_P(BrokerCommandsTest, ClusterErrorsAnswerTheirBrokerCode) {
  put_file("file", "data");
  put_file("full/x", "");
  std::filesystem::create_directory(broker->root() + "/dir");
  // One descriptor for writing and one for reading, each used further down for the operation it
  // does not allow.
  int32_t writing = client->create_fd("/written");
  int32_t reading = client->open_fd("/file");

  struct Case {
    const char* what;
    // A function rather than an answer, so that the request is sent inside the loop, after its
    // description is set for failure messages, and not while the table is being built.
    std::function<BrokerResponse()> request;
    int code;
    // The errno value behind the answer, checked through its text. It tells apart errors that
    // share a broker code: ENOENT and ENOTDIR both give a bad filename, EISDIR and ENOTEMPTY both
    // an I/O error.
    int error;
    // A delete or rename that does nothing: Apache's libhdfs says no more than that.
    bool nothing_done = false;
  };
  const std::vector<Case> cases = {
      {"open of a missing file", [&] { return client->open("/missing"); },
       Error::FSBROKER_BAD_FILENAME, ENOENT},
      {"a file as a directory", [&] { return client->open("/file/x"); },
       Error::FSBROKER_BAD_FILENAME, ENOTDIR},
      {"a path above the root", [&] { return client->open("/../outside"); },
       Error::FSBROKER_PERMISSION_DENIED, EACCES},
      {"an empty path", [&] { return client->open(""); }, Error::FSBROKER_INVALID_ARGUMENT, EINVAL},
      {"read of a file open for writing", [&] { return client->read(writing, 10); },
       Error::FSBROKER_BAD_FILE_HANDLE, EBADF},
      {"append to a file open for reading", [&] { return client->append(reading, "x"); },
       Error::FSBROKER_BAD_FILE_HANDLE, EBADF},
      {"open of a directory", [&] { return client->open("/dir"); }, Error::FSBROKER_IO_ERROR,
       EISDIR},
      {"length of a missing file", [&] { return client->length("/missing"); },
       Error::FSBROKER_BAD_FILENAME, ENOENT},
      {"readdir of a missing directory", [&] { return client->readdir("/missing"); },
       Error::FSBROKER_BAD_FILENAME, ENOENT},
      {"readdir of a file", [&] { return client->readdir("/file"); }, Error::FSBROKER_BAD_FILENAME,
       ENOTDIR},
      {"remove of a missing file", [&] { return client->remove("/missing"); },
       Error::FSBROKER_BAD_FILENAME, ENOENT, true},
      {"remove of a directory with entries", [&] { return client->remove("/full"); },
       Error::FSBROKER_IO_ERROR, ENOTEMPTY, true},
      {"rename of a missing file", [&] { return client->rename("/missing", "/other"); },
       Error::FSBROKER_BAD_FILENAME, ENOENT, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing /missing, for example, is expected to answer a bad filename with the text of
    // ENOENT, but under Apache's conventions an I/O error with the text of EIO. Cases without
    // `nothing_done` expect the same answer from every client.
    bool only_eio = c.nothing_done && apache_conventions();
    BrokerResponse r = c.request();
    EXPECT_EQ(r.error(), only_eio ? Error::FSBROKER_IO_ERROR : c.code) << r.describe();
    EXPECT_EQ(r.error_text(), strerror(only_eio ? EIO : c.error));
  }
  // The refused remove and the refused rename have left the tree as it was.
  EXPECT_TRUE(on_disk("full/x"));
  EXPECT_FALSE(on_disk("other"));
}

// No file is opened in this test, so 99 cannot be a valid descriptor. The error text is the bare
// number.
TEST_P(BrokerCommandsTest, UnknownDescriptorsAreBadHandles) {
  struct Case {
    const char* what;
    std::function<BrokerResponse()> request;
  };
  const std::vector<Case> cases = {
      {"read", [&] { return client->read(99, 10); }},
      {"pread", [&] { return client->pread(99, 0, 10); }},
      {"append", [&] { return client->append(99, "data"); }},
      {"seek", [&] { return client->seek(99, 0); }},
      {"flush", [&] { return client->flush(99); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BrokerResponse r = c.request();
    EXPECT_EQ(r.error(), Error::FSBROKER_BAD_FILE_HANDLE) << r.describe();
    EXPECT_EQ(r.error_text(), "99");
  }
  // Closing what is not open is no error.
  EXPECT_EQ(client->close_file(99).error(), 0);
  // Only read logs the bad handle, after it has answered.
  EXPECT_TRUE(broker->wait_for_log("bad file handle: 99")) << broker->log();
  // All five requests have been answered by now. The search goes on behind the first hit, so a
  // second line from any of the others fails the test.
  std::string log = broker->log();
  size_t first = log.find("bad file handle: 99");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("bad file handle", first + 1), std::string::npos) << log;
}

TEST_P(BrokerCommandsTest, AmountsBeyondTheClusterLimitAreInvalidArguments) {
  put_file("file", "data");
  int32_t fd = client->open_fd("/file");
  // 0x80000000 is 2,147,483,648, one more than a signed 32-bit amount can hold; passed on
  // unchecked it would turn negative.
  EXPECT_EQ(client->read(fd, 0x80000000u).error(), Error::FSBROKER_INVALID_ARGUMENT);
  EXPECT_EQ(client->pread(fd, 0, 0xffffffffu).error(), Error::FSBROKER_INVALID_ARGUMENT);
  // The descriptor still serves ordinary reads.
  EXPECT_EQ(client->read(fd, 4).data(), "data");
}

TEST_P(BrokerCommandsTest, TruncatedRecordsAreAnsweredWithTheHandlersText) {
  struct Case {
    uint64_t command;
    std::vector<uint8_t> full;
    // CLOSE and EXISTS answer a protocol error where the other commands answer an input overrun,
    // so the code is given for each command.
    int code;
    const char* text;
  };
  const int overrun = Error::SERIALIZATION_INPUT_OVERRUN;
  const std::vector<Case> cases = {
      {BrokerProtocol::COMMAND_OPEN, encode_record(Params::Open("/f", 0, 0)), overrun,
       "Error handling OPEN message"},
      {BrokerProtocol::COMMAND_CREATE, encode_record(Params::Create("/f", 2, 0, 0, 0)), overrun,
       "Error handling CREATE message"},
      {BrokerProtocol::COMMAND_CLOSE, encode_record(Params::Close(1)), Error::PROTOCOL_ERROR,
       "Error handling CLOSE message"},
      {BrokerProtocol::COMMAND_READ, encode_record(Params::Read(1, 1)), overrun,
       "Error handling READ message"},
      {BrokerProtocol::COMMAND_APPEND, encode_record(Params::Append(1, 0, false)), overrun,
       "Error handling APPEND message"},
      {BrokerProtocol::COMMAND_SEEK, encode_record(Params::Seek(1, 0)), overrun,
       "Error handling SEEK message"},
      {BrokerProtocol::COMMAND_REMOVE, encode_record(Params::Remove("/f")), overrun,
       "Error handling REMOVE message"},
      {BrokerProtocol::COMMAND_LENGTH, encode_record(Params::Length("/f", false)), overrun,
       "Error handling LENGTH message"},
      {BrokerProtocol::COMMAND_PREAD, encode_record(Params::Pread(1, 0, 1, false)), overrun,
       "Error handling PREAD message"},
      {BrokerProtocol::COMMAND_MKDIRS, encode_record(Params::Mkdirs("/d")), overrun,
       "Error handling MKDIRS message"},
      {BrokerProtocol::COMMAND_FLUSH, encode_record(Params::Flush(1)), overrun,
       "Error handling FLUSH message"},
      {BrokerProtocol::COMMAND_RMDIR, encode_record(Params::Rmdir("/d")), overrun,
       "Error handling RMDIR message"},
      {BrokerProtocol::COMMAND_READDIR, encode_record(Params::Readdir("/d")), overrun,
       "Error handling READDIR message"},
      {BrokerProtocol::COMMAND_EXISTS, encode_record(Params::Exists("/f")), Error::PROTOCOL_ERROR,
       "Error handling EXISTS message"},
      {BrokerProtocol::COMMAND_RENAME, encode_record(Params::Rename("/f", "/g")), overrun,
       "Error handling rename request"},
      {BrokerProtocol::COMMAND_DEBUG, encode_record(Params::Debug(1)), overrun,
       "Error handling DEBUG message"},
  };
  // Sends 32 requests, two for each of 16 commands, through the same client, so a broken record
  // must not cost the client its connection.
  for (const Case& c : cases) {
    // Cut inside the body, and with nothing at all.
    for (size_t keep : {c.full.size() - 1, size_t(0)}) {
      SCOPED_TRACE("command " + std::to_string(c.command) + " cut to " + std::to_string(keep));
      // One byte less than the full record is the smallest cut there is; it leaves the last field
      // incomplete, and reading on would run past the payload.
      std::vector<uint8_t> cut(c.full.begin(), c.full.begin() + keep);
      BrokerResponse r = client->call(c.command, cut);
      EXPECT_EQ(r.error(), c.code) << r.describe();
      EXPECT_EQ(r.error_text(), c.text);
    }
  }
  // A STATUS request reads nothing of its payload.
  EXPECT_EQ(client->call(BrokerProtocol::COMMAND_STATUS, {0xff, 0x01}).error(), 0);
  // Nothing was created on the way.
  EXPECT_FALSE(on_disk("f"));
  // /f and /d are the names in the CREATE and MKDIRS records. They would exist if a cut record had
  // been carried out with the fields that could still be read.
  EXPECT_FALSE(on_disk("d"));
}

TEST_P(BrokerCommandsTest, UnknownCommandIsAProtocolErrorAndTheConnectionStays) {
  BrokerResponse r = client->call(18, std::vector<uint8_t>{});
  EXPECT_EQ(r.error(), Error::PROTOCOL_ERROR) << r.describe();
  EXPECT_EQ(r.error_text(),
            std::string("18 - ") + Error::get_text(Error::INVALID_METHOD_IDENTIFIER));
  // A further request on the same client succeeds, so the unknown command was answered without
  // closing the connection.
  EXPECT_EQ(client->status().error(), 0);
}

TEST_P(BrokerCommandsTest, UrgentRequestsAreAnsweredWithTheUrgentFlag) {
  BrokerResponse r = client->call(BrokerProtocol::COMMAND_STATUS, {}, 0, CommHeader::FLAG_URGENT);
  ASSERT_TRUE(r.received());
  EXPECT_EQ(r.error(), 0);
  // The answer repeats the urgent flag of its request, but not the request flag, by which the two
  // directions are told apart.
  EXPECT_NE(r.header.flags & CommHeader::FLAG_URGENT, 0);
  EXPECT_EQ(r.header.flags & CommHeader::FLAG_REQUEST, 0);
  EXPECT_EQ(r.header.command, BrokerProtocol::COMMAND_STATUS);
}

// Descriptors belong to the connection that opened them. A second client tries the number of an
// open file with each command that takes a descriptor, and the owner then checks that its file is
// still open and its position unmoved.
TEST_P(BrokerCommandsTest, AnotherConnectionsDescriptorIsABadHandle) {
  put_file("mine", "private");
  int32_t fd = client->open_fd("/mine");

  BrokerClient other;
  other.connect(broker->port());
  struct Case {
    const char* what;
    uint64_t command;
    std::function<std::vector<uint8_t>()> record;
  };
  auto u = static_cast<uint32_t>(fd);
  const std::vector<Case> cases = {
      {"read", BrokerProtocol::COMMAND_READ, [&] { return encode_record(Params::Read(u, 7)); }},
      {"pread", BrokerProtocol::COMMAND_PREAD,
       [&] { return encode_record(Params::Pread(u, 0, 7, false)); }},
      {"seek", BrokerProtocol::COMMAND_SEEK, [&] { return encode_record(Params::Seek(u, 3)); }},
      {"flush", BrokerProtocol::COMMAND_FLUSH, [&] { return encode_record(Params::Flush(u)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> record = c.record();
    BrokerResponse r;
    other.call(r, c.command, nullptr, record.data(), record.size());
    EXPECT_EQ(r.error(), Error::FSBROKER_BAD_FILE_HANDLE) << r.describe();
    // The same code and text as for a number that was never handed out, so the other client does
    // not learn that the descriptor exists.
    EXPECT_EQ(r.error_text(), std::to_string(fd));
  }
  // The amount of 1 matches the single byte sent, so the refusal comes from the descriptor and not
  // from missing data.
  BrokerResponse append =
      other.call(BrokerProtocol::COMMAND_APPEND, Params::Append(u, 1, false), "x");
  EXPECT_EQ(append.error(), Error::FSBROKER_BAD_FILE_HANDLE) << append.describe();
  // Closing it from the other connection answers OK and closes nothing.
  EXPECT_EQ(other.call(BrokerProtocol::COMMAND_CLOSE, Params::Close(u)).error(), 0);

  // The owner still reads from the start: nobody moved its position.
  BrokerResponse mine = client->read(fd, 100);
  // The other client's read of 7 bytes or its seek to 3 would have moved this offset, and its
  // close would have made the read fail.
  EXPECT_EQ(mine.offset(), 0u);
  EXPECT_EQ(mine.data(), "private");
}

INSTANTIATE_TEST_SUITE_P(
    ClusterClients, BrokerCommandsTest,
    ::testing::Values(ClusterClient{"Linked", false, linked_hdfs_conventions() == "apache"},
                      ClusterClient{"ApacheConventions", true, true}),
    [](const ::testing::TestParamInfo<ClusterClient>& info) { return info.param.name; });

} // namespace
