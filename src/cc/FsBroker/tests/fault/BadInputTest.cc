// Malformed and hostile requests against the running broker: each is answered with an error or
// costs its sender the connection; the broker stays up, a bystander client is not disturbed,
// and nothing outside the root changes.

#include "FaultFixture.h"

#include "FsBroker/tests/support/RecordBytes.h"

#include "Common/Checksum.h"
#include "Common/Error.h"
#include "Common/Serialization.h"
#include "FsBroker/Lib/Protocol.h"
#include "FsBroker/Lib/Request/Parameters/Append.h"
#include "FsBroker/Lib/Request/Parameters/Close.h"
#include "FsBroker/Lib/Request/Parameters/Create.h"
#include "FsBroker/Lib/Request/Parameters/Exists.h"
#include "FsBroker/Lib/Request/Parameters/Open.h"
#include "FsBroker/Lib/Request/Parameters/Pread.h"
#include "FsBroker/Lib/Request/Parameters/Read.h"
#include "FsBroker/Lib/Request/Parameters/Remove.h"
#include "FsBroker/Lib/Request/Parameters/Rename.h"

#include <cstring>
#include <set>

namespace Cindral::FsBroker::Test {
namespace {

using Lib::Protocol;
namespace Req = Lib::Request::Parameters;

/// A header with the given fields and a correct checksum, followed by `payload`.
std::vector<uint8_t> message(uint64_t command, const std::vector<uint8_t>& payload,
                             uint8_t header_len = 38, uint16_t alignment = 0,
                             int64_t total_len = -1, uint16_t flags = CommHeader::FLAG_REQUEST) {
  CommHeader header(command);
  header.header_len = header_len;
  header.alignment = alignment;
  header.flags = flags;
  header.id = 77;
  // A negative total_len means the true size is filled in: 38 for a STATUS with no payload. Any
  // other value is sent as given, so a case can announce a size that does not match the bytes that
  // follow, such as 20 or 0.
  header.total_len = total_len >= 0 ? static_cast<uint32_t>(total_len)
                                    : static_cast<uint32_t>(header_len + payload.size());
  // The buffer has room for at least 38 header bytes even when the header claims fewer, so
  // encoding a header of claimed length 37 does not write past the end. A longer claim leaves zero
  // bytes between the encoded fields and the payload: length 65 with 27 payload bytes gives 92
  // bytes, with the payload starting at 65.
  std::vector<uint8_t> bytes(std::max<size_t>(header_len, 38) + payload.size());
  // The encoder takes the address of the pointer, so it gets a copy and the start of the buffer
  // stays reachable through the vector.
  uint8_t* p = bytes.data();
  header.encode(&p);
  std::copy(payload.begin(), payload.end(), bytes.begin() + std::max<size_t>(header_len, 38));
  return bytes;
}

// The first argument is taken by value, so a record such as append_4k can be the start of several
// messages without being changed.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Drops the last `cut` bytes. The cut must not be larger than the record, since the unsigned
// subtraction would wrap to a huge size.
std::vector<uint8_t> truncated(std::vector<uint8_t> bytes, size_t cut) {
  bytes.resize(bytes.size() - cut);
  return bytes;
}

/// What a bad request must get.
enum class Outcome {
  ERROR_CODE,      // an error response with exactly the given code
  ANY_ERROR,       // an error response with a nonzero code
  CLOSED,          // the connection is closed, nothing answered
  ERROR_OR_CLOSED, // either of the two
};

// One row of the table: the raw bytes to send and the reaction they must get. The code is compared
// only for ERROR_CODE; rows with another outcome put 0 there.
struct BadInput {
  const char* name;
  std::vector<uint8_t> bytes;
  Outcome outcome;
  int32_t code;
};

// Sets up a file outside the root, links inside the root that lead to it, and a second client
// whose open descriptors show whether a bad request did harm beyond its own connection.
class BadInputTest : public FaultFixture {
protected:
  void SetUp() override {
    // The base fixture goes first, because the lines below use the directories and the running
    // broker it provides.
    FaultFixture::SetUp();
    // The stream is a temporary, so the text is flushed and the file closed at the end of this
    // statement, before a request can reach it.
    std::ofstream(outside + "/sentinel") << "outside the root";
    // The links are made directly in the file system, not through the broker. They give paths that
    // look as if they stay below the root but resolve outside it.
    std::filesystem::create_directory_symlink(outside, root + "/link-to-outside");
    std::filesystem::create_symlink(outside + "/sentinel", root + "/link-to-sentinel");

    bystander.connect(broker->port());
    ASSERT_EQ(bystander.create("/bystander", true, &bystander_writer), 0);
    uint64_t offset;
    // These six bytes are the whole file, and later checks rely on that: a read at 0 must give
    // "steady" and the next append must land at 6.
    ASSERT_EQ(bystander.append(bystander_writer, "steady", 6, true, &offset), 0);
    ASSERT_EQ(bystander.open("/bystander", &bystander_reader), 0);
  }

  /// The bystander still gets right answers on its open descriptors.
  void expect_bystander_undisturbed(const char* after) {
    std::vector<uint8_t> data;
    // Reading at an explicit offset keeps the check independent of earlier ones, so it can be
    // repeated after each case.
    EXPECT_EQ(bystander.pread(bystander_reader, 0, 6, data), 0) << "after " << after;
    EXPECT_EQ(std::string(data.begin(), data.end()), "steady") << "after " << after;
    uint64_t offset = 0;
    // An empty append reports where the file ends without making it longer. Had the four bytes
    // "evil" of the foreign append got through, the offset would be 10 instead of 6.
    EXPECT_EQ(bystander.append(bystander_writer, "", 0, false, &offset), 0) << "after " << after;
    EXPECT_EQ(offset, 6u) << "after " << after;
  }

  // Collects names only, so a file whose content was overwritten looks unchanged here; the test
  // reads the sentinel separately for that. The set makes two listings comparable whatever order
  // the directory is walked in.
  std::set<std::string> outside_listing() const {
    std::set<std::string> names;
    for (auto& entry : std::filesystem::recursive_directory_iterator(outside))
      names.insert(entry.path().string());
    return names;
  }

  BrokerClient bystander;
  int32_t bystander_writer = -1;
  int32_t bystander_reader = -1;
};

TEST_F(BadInputTest, EachIsRefusedWhileTheBrokerAndOtherClientsCarryOn) {
  // Both descriptors belong to the bystander's connection. The cases use them from connections of
  // their own, which makes them foreign there.
  const uint32_t foreign = static_cast<uint32_t>(bystander_writer);
  const uint32_t foreign_reader = static_cast<uint32_t>(bystander_reader);
  std::vector<uint8_t> status = message(Protocol::COMMAND_STATUS, {});
  std::vector<uint8_t> bad_checksum = status;
  bad_checksum[6] ^= 0x55;
  std::vector<uint8_t> corrupted_field = status;
  corrupted_field[20] ^= 0x01; // total_len changed after the checksum was computed
  // A valid record that the next cases spoil in one place each, so that a refusal can be put down
  // to that one change.
  std::vector<uint8_t> open_record = encode_record(Req::Open("/bystander", 0, 0));
  std::vector<uint8_t> version_two = open_record;
  version_two[0] = 2;
  std::vector<uint8_t> bad_vstr = open_record;
  bad_vstr.back() = 'x'; // the name's terminator
  // A REMOVE record whose name length runs over ten bytes.
  std::vector<uint8_t> long_vint = {1,    12,   0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0};
  // The bytes come from a fixed pattern and not from a random source, so each run sends the same
  // stream.
  std::vector<uint8_t> garbage(3000);
  for (size_t i = 0; i < garbage.size(); ++i)
    garbage[i] = pattern_byte(99, i);
  // Announces 4096 bytes; the two alignment cases that use it add exactly that many, which leaves
  // the alignment as the odd part of the message besides the foreign descriptor.
  std::vector<uint8_t> append_4k = encode_record(Req::Append(foreign, 4096, false));

  // The rows run in this order against one broker and one root, so a row that did take effect
  // would be seen by the checks after it. An exact code is given where the answer must tell one
  // kind of error from another: a truncated OPEN is an input overrun, while a truncated CLOSE is a
  // protocol error.
  const std::vector<BadInput> cases = {
      {"bad header checksum", bad_checksum, Outcome::CLOSED, 0},
      {"header field changed after checksum", corrupted_field, Outcome::CLOSED, 0},
      {"header length 37", message(Protocol::COMMAND_STATUS, {}, 37), Outcome::CLOSED, 0},
      {"header length 65", message(Protocol::COMMAND_STATUS, std::vector<uint8_t>(27), 65),
       Outcome::CLOSED, 0},
      {"header length 255", message(Protocol::COMMAND_STATUS, std::vector<uint8_t>(217), 255),
       Outcome::CLOSED, 0},
      {"total length below header length", message(Protocol::COMMAND_STATUS, {}, 38, 0, 20),
       Outcome::CLOSED, 0},
      {"total length zero", message(Protocol::COMMAND_STATUS, {}, 38, 0, 0), Outcome::CLOSED, 0},
      {"alignment not a power of two",
       message(Protocol::COMMAND_APPEND, concat(append_4k, std::vector<uint8_t>(4096)), 38, 3),
       Outcome::ERROR_OR_CLOSED, 0},
      {"alignment below pointer size",
       message(Protocol::COMMAND_APPEND, concat(append_4k, std::vector<uint8_t>(4096)), 38, 2),
       Outcome::ERROR_OR_CLOSED, 0},
      {"alignment beyond the payload",
       message(Protocol::COMMAND_APPEND, encode_record(Req::Append(foreign, 4, false)), 38, 4096),
       Outcome::ERROR_CODE, Error::SERIALIZATION_INPUT_OVERRUN},
      {"garbage stream", garbage, Outcome::CLOSED, 0},
      {"open with empty payload", message(Protocol::COMMAND_OPEN, {}), Outcome::ERROR_CODE,
       Error::SERIALIZATION_INPUT_OVERRUN},
      {"open record truncated", message(Protocol::COMMAND_OPEN, truncated(open_record, 3)),
       Outcome::ERROR_CODE, Error::SERIALIZATION_INPUT_OVERRUN},
      {"close record truncated",
       message(Protocol::COMMAND_CLOSE, truncated(encode_record(Req::Close(foreign)), 1)),
       Outcome::ERROR_CODE, Error::PROTOCOL_ERROR},
      {"rename record truncated",
       message(Protocol::COMMAND_RENAME, truncated(encode_record(Req::Rename("/a", "/b")), 2)),
       Outcome::ERROR_CODE, Error::SERIALIZATION_INPUT_OVERRUN},
      {"record version 2", message(Protocol::COMMAND_OPEN, version_two), Outcome::ERROR_CODE,
       Error::PROTOCOL_ERROR},
      {"string without terminator", message(Protocol::COMMAND_OPEN, bad_vstr), Outcome::ERROR_CODE,
       Error::SERIALIZATION_BAD_VSTR},
      {"string length of eleven bytes", message(Protocol::COMMAND_REMOVE, long_vint),
       Outcome::ERROR_CODE, Error::SERIALIZATION_BAD_VINT},
      {"unknown command 18", message(18, {}), Outcome::ERROR_CODE, Error::PROTOCOL_ERROR},
      {"unknown command 2^63", message(1ull << 63, {}), Outcome::ERROR_CODE, Error::PROTOCOL_ERROR},
      {"read of 2^31 bytes",
       message(Protocol::COMMAND_READ, encode_record(Req::Read(foreign_reader, 0x80000000u))),
       Outcome::ANY_ERROR, 0},
      {"pread of 4 GiB - 1",
       message(Protocol::COMMAND_PREAD,
               encode_record(Req::Pread(foreign_reader, 0, 0xFFFFFFFFu, false))),
       Outcome::ANY_ERROR, 0},
      {"append of 2^31 bytes with 10 sent",
       message(Protocol::COMMAND_APPEND,
               concat(encode_record(Req::Append(foreign, 0x80000000u, false)),
                      std::vector<uint8_t>(10))),
       Outcome::ERROR_CODE, Error::SERIALIZATION_INPUT_OVERRUN},
      {"pread at offset 2^63",
       message(Protocol::COMMAND_PREAD,
               encode_record(Req::Pread(foreign_reader, 1ull << 63, 10, false))),
       Outcome::ANY_ERROR, 0},
      {"foreign descriptor pread",
       message(Protocol::COMMAND_PREAD, encode_record(Req::Pread(foreign_reader, 0, 6, false))),
       Outcome::ERROR_CODE, Error::FSBROKER_BAD_FILE_HANDLE},
      {"foreign descriptor append",
       message(Protocol::COMMAND_APPEND,
               concat(encode_record(Req::Append(foreign, 4, false)), {'e', 'v', 'i', 'l'})),
       Outcome::ERROR_CODE, Error::FSBROKER_BAD_FILE_HANDLE},
      {"create climbing out of the root",
       message(Protocol::COMMAND_CREATE,
               encode_record(Req::Create("/../outside/escaped", 2, 0, 0, 0))),
       Outcome::ANY_ERROR, 0},
      {"create relative climbing out",
       message(Protocol::COMMAND_CREATE,
               encode_record(Req::Create("a/../../../escaped", 2, 0, 0, 0))),
       Outcome::ANY_ERROR, 0},
      {"create through a directory link",
       message(Protocol::COMMAND_CREATE,
               encode_record(Req::Create("/link-to-outside/escaped", 2, 0, 0, 0))),
       Outcome::ANY_ERROR, 0},
      {"create over a file link",
       message(Protocol::COMMAND_CREATE,
               encode_record(Req::Create("/link-to-sentinel", 2, 0, 0, 0))),
       Outcome::ANY_ERROR, 0},
      {"open through a file link",
       message(Protocol::COMMAND_OPEN, encode_record(Req::Open("/link-to-sentinel", 0, 0))),
       Outcome::ANY_ERROR, 0},
      {"remove climbing out",
       message(Protocol::COMMAND_REMOVE, encode_record(Req::Remove("/../outside/sentinel"))),
       Outcome::ANY_ERROR, 0},
      {"remove through a directory link",
       message(Protocol::COMMAND_REMOVE, encode_record(Req::Remove("/link-to-outside/sentinel"))),
       Outcome::ANY_ERROR, 0},
      {"rename out of the root",
       message(Protocol::COMMAND_RENAME,
               encode_record(Req::Rename("/bystander", "/../outside/taken"))),
       Outcome::ANY_ERROR, 0},
      {"rename from outside the root",
       message(Protocol::COMMAND_RENAME,
               encode_record(Req::Rename("/../outside/sentinel", "/stolen"))),
       Outcome::ANY_ERROR, 0},
  };

  // Taken after the sentinel exists and before the first bad request, so a later difference comes
  // from the cases.
  std::set<std::string> outside_before = outside_listing();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a fresh connection, since many of them are expected to lose theirs.
    BrokerClient client;
    client.connect(broker->port());
    client.send_bytes(c.bytes.data(), c.bytes.size());
    BrokerResponse response;
    bool answered = false;
    // An answer that cannot be decoded is recorded as a failure here instead of ending the test by
    // an exception. `answered` then stays false, so a case that demands an error answer stops at
    // its assertion below.
    try {
      answered = client.receive(response, 10000);
    } catch (const BrokerClientError& e) {
      ADD_FAILURE() << "undecodable answer: " << e.what();
    }
    switch (c.outcome) {
    case Outcome::ERROR_CODE:
      // A failed assertion returns from the whole test, so the remaining cases do not run; the
      // failed expectations let the loop go on.
      ASSERT_TRUE(answered) << "no answer";
      EXPECT_EQ(response.error(), c.code) << response.error_text();
      break;
    case Outcome::ANY_ERROR:
      ASSERT_TRUE(answered) << "no answer";
      EXPECT_NE(response.error(), 0);
      break;
    case Outcome::CLOSED:
      EXPECT_FALSE(answered) << "answered with code " << response.error();
      // Silence alone would also fit a broker that merely hangs on the request, so the connection
      // must be seen to close as well.
      EXPECT_TRUE(client.wait_closed(10000)) << "connection left open";
      break;
    case Outcome::ERROR_OR_CLOSED:
      if (answered)
        EXPECT_NE(response.error(), 0);
      else
        EXPECT_TRUE(client.wait_closed(10000)) << "connection left open";
      break;
    }
    // Checked before the bystander, so a crash is reported as such and not as a string of failed
    // calls.
    ASSERT_TRUE(broker->running()) << "the broker died";
    expect_bystander_undisturbed(c.name);
  }

  EXPECT_EQ(outside_listing(), outside_before);
  // The name listing cannot show that a create through the link emptied or replaced the content,
  // so the text itself is compared.
  std::ifstream sentinel(outside + "/sentinel");
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration.
  std::string text((std::istreambuf_iterator<char>(sentinel)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "outside the root");
  // The listing covers only the outside directory, so the broker's own directory is looked at
  // separately.
  EXPECT_FALSE(std::filesystem::exists(broker->dir() + "/escaped"));
  // An open descriptor keeps working after its file is renamed, so the bystander checks would not
  // notice that the rename out of the root had succeeded. The name is therefore checked too.
  EXPECT_TRUE(std::filesystem::exists(root + "/bystander"));
  EXPECT_EQ(bystander.status(), 0);
}

TEST_F(BadInputTest, ForeignCloseLeavesTheOwnersDescriptorOpen) {
  BrokerClient intruder;
  intruder.connect(broker->port());
  // The results are ignored: what counts is that both descriptors still work for their owner,
  // which the last line tests by a read and an append.
  intruder.close_file(bystander_reader);
  intruder.close_file(bystander_writer);
  expect_bystander_undisturbed("a foreign close");
}

TEST_F(BadInputTest, HugeAnnouncedMessageThenHangUpLeavesTheBrokerServing) {
  for (int i = 0; i < 8; ++i) {
    BrokerClient client;
    client.connect(broker->port());
    // The header announces 4 GiB - 1 bytes, yet only 38 + 100 = 138 are sent, so the message is
    // still incomplete when the connection is reset.
    std::vector<uint8_t> bytes =
        message(Protocol::COMMAND_APPEND, std::vector<uint8_t>(100), 38, 0, 0xFFFFFFFFll);
    client.send_bytes(bytes.data(), bytes.size());
    // Each round leaves by a reset, so the broker meets a lost connection in the middle of a
    // message eight times before it is checked.
    client.reset();
  }
  ASSERT_TRUE(broker->running());
  expect_bystander_undisturbed("huge announced messages");
}

} // namespace
} // namespace Cindral::FsBroker::Test
