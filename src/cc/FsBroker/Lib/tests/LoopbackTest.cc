// The connection handler, the request handlers and the typed callbacks over a real loopback
// connection, against a back end that records what it is asked.

#include "FsBroker/Lib/Broker.h"
#include "FsBroker/Lib/ConnectionHandlerFactory.h"
#include "FsBroker/Lib/Protocol.h"
#include "FsBroker/Lib/Request/Handler/Status.h"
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
#include "FsBroker/Lib/Response/Parameters/Append.h"
#include "FsBroker/Lib/Response/Parameters/Exists.h"
#include "FsBroker/Lib/Response/Parameters/Length.h"
#include "FsBroker/Lib/Response/Parameters/Open.h"
#include "FsBroker/Lib/Response/Parameters/Read.h"
#include "FsBroker/Lib/Response/Parameters/Readdir.h"
#include "FsBroker/Lib/Response/Parameters/Status.h"
#include "RecordingBroker.h"

#include "AsyncComm/ApplicationQueue.h"
#include "AsyncComm/Comm.h"
#include "AsyncComm/CommHeader.h"
#include "AsyncComm/ReactorFactory.h"
#include "Common/Config.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/Properties.h"
#include "Common/Serialization.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Cindral;
using namespace Cindral::FsBroker::Lib;
using Cindral::FsBroker::Lib::Testing::RecordingBroker;
namespace Req = Cindral::FsBroker::Lib::Request::Parameters;
namespace Resp = Cindral::FsBroker::Lib::Response::Parameters;

namespace {

/// A port on 127.0.0.1 that the kernel just handed out as free.
uint16_t free_port() {
  int sd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed sin_port asks the kernel to choose a port, and getsockname reads back its choice.
  // Closing the socket gives the port up again, so the caller has to cope with losing it.
  bind(sd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(sd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(sd);
  return ntohs(addr.sin_port);
}

/// An answer as the client received it.
struct Answer {
  CommHeader header;
  std::string payload;
};

/// A plain blocking client connection to the broker under test, one request at a time.
class Client {
public:
  explicit Client(const InetAddr& server) {
    m_sd = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(connect(m_sd, reinterpret_cast<const sockaddr*>(&server), sizeof(sockaddr_in)), 0);
    // After 20 seconds without data recv gives up, so a missing answer fails the test instead of
    // hanging it.
    timeval timeout{20, 0};
    setsockopt(m_sd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  }

  ~Client() { disconnect(); }

  // May be called more than once: m_sd becomes -1 after the close, so the destructor does not
  // close a descriptor number that has since been given to something else.
  void disconnect() {
    if (m_sd >= 0)
      ::close(m_sd);
    m_sd = -1;
  }

  /// Sends a request whose payload is `payload` and waits for its answer.
  Answer request(uint64_t command, const std::string& payload, uint16_t flags = 0,
                 uint16_t alignment = 0) {
    CommHeader header(command, 10000);
    header.flags = flags | CommHeader::FLAG_REQUEST;
    header.alignment = alignment;
    header.id = ++m_next_id;
    header.total_len = static_cast<uint32_t>(CommHeader::FIXED_LENGTH + payload.size());
    std::string message(CommHeader::FIXED_LENGTH, '\0');
    uint8_t* ptr = reinterpret_cast<uint8_t*>(message.data());
    header.encode(&ptr);
    message += payload;
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // could end the whole test program.
    EXPECT_EQ(send(m_sd, message.data(), message.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(message.size()));

    Answer answer;
    std::string head = receive(CommHeader::FIXED_LENGTH);
    const uint8_t* in = reinterpret_cast<const uint8_t*>(head.data());
    size_t remain = head.size();
    if (head.size() == CommHeader::FIXED_LENGTH) {
      answer.header.decode(&in, &remain);
      EXPECT_EQ(answer.header.id, header.id);
      answer.payload = receive(answer.header.total_len - CommHeader::FIXED_LENGTH);
    }
    return answer;
  }

private:
  // Loops because recv may return fewer bytes than asked for. If the peer closes or the timeout
  // strikes, a test failure is recorded and the bytes received so far are returned, so the result
  // can be shorter than length.
  std::string receive(size_t length) {
    std::string out(length, '\0');
    size_t got = 0;
    while (got < length) {
      ssize_t n = recv(m_sd, out.data() + got, length - got, 0);
      if (n <= 0) {
        ADD_FAILURE() << "connection ended or timed out";
        out.resize(got);
        break;
      }
      got += static_cast<size_t>(n);
    }
    return out;
  }

  int m_sd;
  uint32_t m_next_id = 0;
};

template <typename T>
std::string encoded(const T& record) {
  std::string out(record.encoded_length(), '\0');
  uint8_t* ptr = reinterpret_cast<uint8_t*>(out.data());
  record.encode(&ptr);
  return out;
}

int32_t code_of(const Answer& answer) {
  // -12345 marks an answer too short to hold a code, so it cannot be taken for success.
  int32_t code = -12345;
  if (answer.payload.size() >= 4)
    memcpy(&code, answer.payload.data(), 4);
  return code;
}

/// The message text of an error answer.
std::string text_of(const Answer& answer) {
  uint16_t len = 0;
  if (answer.payload.size() < 6)
    return "<no text>";
  // An error answer holds a four-byte code, a two-byte text length and the text from byte 6. For
  // "Error handling OPEN message" the length is 27, so substr(6, 27) returns just the text.
  memcpy(&len, answer.payload.data() + 4, 2);
  return answer.payload.substr(6, len);
}

/// Decodes the record that follows the error code 0 of a success answer.
template <typename T>
void decode_answer(const Answer& answer, T& record) {
  // ASSERT_EQ leaves only this helper, not the test that called it; on an error code the record
  // keeps the contents it came with.
  ASSERT_EQ(code_of(answer), 0) << text_of(answer);
  const uint8_t* ptr = reinterpret_cast<const uint8_t*>(answer.payload.data()) + 4;
  size_t remain = answer.payload.size() - 4;
  record.decode(&ptr, &remain);
}

/// The broker under test, listening on 127.0.0.1 for the whole test program: the messaging
/// layer, a worker queue, the connection-handler factory and the recording back end.
class LoopbackServer : public ::testing::Environment {
public:
  void SetUp() override {
    Config::properties = new Properties;
    ReactorFactory::initialize(2);
    comm = Comm::instance();
    queue = std::make_shared<ApplicationQueue>(4);
    // The static pointer does not own the back end. broker_ptr ends with this method, so the
    // object lives on through the reference that reaches the factory.
    broker = new RecordingBroker;
    BrokerPtr broker_ptr(broker);
    ConnectionHandlerFactoryPtr factory =
        std::make_shared<FsBroker::Lib::ConnectionHandlerFactory>(comm, queue, broker_ptr);
    // Another process may take the port between the probe and the listen: probe again.
    for (int attempt = 1;; ++attempt) {
      server = InetAddr("127.0.0.1", free_port());
      try {
        comm->listen(CommAddress(server), factory);
        break;
      } catch (Exception&) {
        if (attempt == 20)
          throw;
      }
    }
  }

  void TearDown() override {
    // The workers are stopped and joined before the messaging layer goes, because the request
    // handlers they run answer through it.
    queue->shutdown();
    queue->join();
    queue.reset();
    // Closes every connection and stops the reactors.
    Comm::destroy();
    Config::properties = nullptr;
  }

  static Comm* comm;
  static ApplicationQueuePtr queue;
  static RecordingBroker* broker;
  static InetAddr server;
};

Comm* LoopbackServer::comm;
ApplicationQueuePtr LoopbackServer::queue;
RecordingBroker* LoopbackServer::broker;
InetAddr LoopbackServer::server;

// Registering during static initialisation makes the environment known before the tests start.
// GoogleTest takes ownership and deletes it; the variable exists only to make the call happen.
[[maybe_unused]] ::testing::Environment* const server_environment =
    ::testing::AddGlobalTestEnvironment(new LoopbackServer);

class LoopbackTest : public ::testing::Test {
protected:
  // The back end is shared by the tests of this fixture, so calls left over from an earlier test
  // are thrown away here, and an injected failure is switched off in TearDown.
  void SetUp() override { m_broker->take_calls(); }
  void TearDown() override { m_broker->fail_with(RecordingBroker::Failure::NONE); }

  RecordingBroker* const m_broker = LoopbackServer::broker;
  const InetAddr m_server = LoopbackServer::server;
};

} // namespace

TEST_F(LoopbackTest, EachRequestReachesItsOperationWithItsArguments) {
  Client client(m_server);
  // call is the line the back end records, answer_length the whole answer with its header. A bare
  // success is 42 bytes, 38 of header and 4 of code; OPEN adds a 6-byte record for 48, and PREAD a
  // 14-byte record plus 100 data bytes for 156. The numbers above 32 bits in SEEK and CREATE must
  // arrive whole, while 0x10003 in CREATE arrives as 3.
  const struct {
    uint64_t command;
    std::string payload;
    const char* call;
    uint32_t answer_length;
  } requests[] = {
      {Protocol::COMMAND_OPEN, encoded(Req::Open("/f", 7, 0xffffffff)), "open /f 7 4294967295", 48},
      {Protocol::COMMAND_CREATE, encoded(Req::Create("/g", 2, -1, 0x10003, 1LL << 40)),
       "create /g 2 -1 3 1099511627776", 48},
      {Protocol::COMMAND_SEEK, encoded(Req::Seek(1, 1ULL << 33)), "seek 1 8589934592", 42},
      {Protocol::COMMAND_REMOVE, encoded(Req::Remove("/r")), "remove /r", 42},
      {Protocol::COMMAND_LENGTH, encoded(Req::Length("/l", true)), "length /l 1", 52},
      {Protocol::COMMAND_PREAD, encoded(Req::Pread(1, 64, 100, true)), "pread 1 64 100 1", 156},
      {Protocol::COMMAND_MKDIRS, encoded(Req::Mkdirs("/m/")), "mkdirs /m/", 42},
      {Protocol::COMMAND_FLUSH, encoded(Req::Flush(1)), "flush 1", 42},
      {Protocol::COMMAND_RMDIR, encoded(Req::Rmdir("/d")), "rmdir /d", 42},
      {Protocol::COMMAND_READDIR, encoded(Req::Readdir("/")), "readdir /", 84},
      {Protocol::COMMAND_EXISTS, encoded(Req::Exists("/e")), "exists /e", 45},
      {Protocol::COMMAND_RENAME, encoded(Req::Rename("/a", "/b")), "rename /a /b", 42},
      {Protocol::COMMAND_STATUS, "", "status", 56},
      {Protocol::COMMAND_APPEND, encoded(Req::Append(1, 5, true)) + "hello", "append 1 5 hello 1",
       56},
      {Protocol::COMMAND_CLOSE, encoded(Req::Close(1)), "close 1", 42},
  };
  for (const auto& r : requests) {
    SCOPED_TRACE(r.call);
    Answer answer = client.request(r.command, r.payload);
    EXPECT_EQ(code_of(answer), 0);
    EXPECT_EQ(answer.header.command, r.command);
    EXPECT_EQ(answer.header.total_len, r.answer_length);
    // take_calls also empties the record, so each pass sees only its own request and allows
    // exactly one call for it.
    EXPECT_EQ(m_broker->take_calls(), std::vector<String>{r.call});
  }
}

TEST_F(LoopbackTest, AnswersCarryTheirRecords) {
  Client client(m_server);

  Resp::Open opened;
  decode_answer(client.request(Protocol::COMMAND_OPEN, encoded(Req::Open("/f", 0, 0))), opened);
  ASSERT_GT(opened.get_fd(), 0);
  m_broker->take_calls();

  // READ: the record, then exactly the bytes read.
  Answer read = client.request(Protocol::COMMAND_READ, encoded(Req::Read(opened.get_fd(), 100)));
  Resp::Read read_params;
  decode_answer(read, read_params);
  EXPECT_EQ(read_params.get_offset(), 1000u);
  EXPECT_EQ(read_params.get_amount(), 100u);
  EXPECT_EQ(read.header.total_len, 156u);
  EXPECT_EQ(m_broker->take_calls(), std::vector<String>{format("read %d 100", opened.get_fd())});
  // Skips the 4-byte code and the 14-byte record. Without a length substr runs to the end, so
  // surplus bytes after the 100 would fail the comparison.
  EXPECT_EQ(read.payload.substr(4 + 14), std::string(100, 'r'));

  Resp::Readdir listing;
  decode_answer(client.request(Protocol::COMMAND_READDIR, encoded(Req::Readdir("/"))), listing);
  ASSERT_EQ(listing.get_listing().size(), 2u);
  EXPECT_EQ(listing.get_listing()[1].name, "d");
  EXPECT_TRUE(listing.get_listing()[1].is_dir);

  Resp::Status status;
  // STATUS is expected to ignore its payload: junk bytes are still answered with success.
  decode_answer(client.request(Protocol::COMMAND_STATUS, "garbled \xff"), status);
  EXPECT_EQ(status.get_status().code, Cindral::Status::WARNING);
  EXPECT_EQ(status.get_status().text, "busy");

  Resp::Length length;
  decode_answer(client.request(Protocol::COMMAND_LENGTH, encoded(Req::Length("/l", false))),
                length);
  EXPECT_EQ(length.get_length(), 12345u);

  Resp::Exists exists;
  decode_answer(client.request(Protocol::COMMAND_EXISTS, encoded(Req::Exists("/e"))), exists);
  EXPECT_TRUE(exists.get_exists());

  Resp::Append appended;
  decode_answer(client.request(Protocol::COMMAND_APPEND, encoded(Req::Append(1, 3, false)) + "abc"),
                appended);
  EXPECT_EQ(appended.get_offset(), 200u);
  EXPECT_EQ(appended.get_amount(), 3u);

  // Closes the file while its owner is still connected, so it is not left for the disconnect
  // handling to close during a later test.
  client.request(Protocol::COMMAND_CLOSE, encoded(Req::Close(opened.get_fd())));
}

TEST_F(LoopbackTest, AnswerHeaderEchoesTheRequest) {
  Client client(m_server);
  Answer answer =
      client.request(Protocol::COMMAND_EXISTS, encoded(Req::Exists("/e")), CommHeader::FLAG_URGENT);
  // The urgent bit comes back as sent while the request bit is cleared, which marks the message as
  // an answer.
  EXPECT_EQ(answer.header.flags & CommHeader::FLAG_URGENT, CommHeader::FLAG_URGENT);
  EXPECT_EQ(answer.header.flags & CommHeader::FLAG_REQUEST, 0);
  EXPECT_EQ(answer.header.command, Protocol::COMMAND_EXISTS);
}

TEST_F(LoopbackTest, MalformedRequestsAreAnsweredWithTheHandlersText) {
  Client client(m_server);
  std::string open = encoded(Req::Open("/f", 0, 0));
  std::string rename = encoded(Req::Rename("/a", "/b"));
  std::string append = encoded(Req::Append(1, 5, false));
  // Each case must fail before the back end is reached. The APPEND record announces 5 bytes: with
  // abcd only 4 follow; with alignment 4096 the data would start beyond the end of the payload;
  // with alignment 64 it starts at byte 64 of 68, which again leaves 4.
  const struct {
    const char* name;
    uint64_t command;
    std::string payload;
    int32_t code;
    const char* text;
    uint16_t alignment;
  } cases[] = {
      {"truncated OPEN", Protocol::COMMAND_OPEN, open.substr(0, open.size() - 1),
       Error::SERIALIZATION_INPUT_OVERRUN, "Error handling OPEN message", 0},
      {"truncated CLOSE", Protocol::COMMAND_CLOSE, "\x01\x04\x01", Error::PROTOCOL_ERROR,
       "Error handling CLOSE message", 0},
      {"newer CREATE", Protocol::COMMAND_CREATE, "\x02\x00", Error::PROTOCOL_ERROR,
       "Error handling CREATE message", 0},
      {"truncated RENAME", Protocol::COMMAND_RENAME, rename.substr(0, 6),
       Error::SERIALIZATION_INPUT_OVERRUN, "Error handling rename request", 0},
      {"truncated EXISTS", Protocol::COMMAND_EXISTS, "\x01", Error::PROTOCOL_ERROR,
       "Error handling EXISTS message", 0},
      {"bad vstr READDIR", Protocol::COMMAND_READDIR, std::string("\x01\x03\x01/x", 5),
       Error::SERIALIZATION_BAD_VSTR, "Error handling READDIR message", 0},
      {"APPEND one byte short", Protocol::COMMAND_APPEND, append + "abcd",
       Error::SERIALIZATION_INPUT_OVERRUN, "Error handling APPEND message", 0},
      {"APPEND aligned past the payload", Protocol::COMMAND_APPEND, append + "abcde",
       Error::SERIALIZATION_INPUT_OVERRUN, "Error handling APPEND message", 4096},
      {"APPEND aligned data cut short", Protocol::COMMAND_APPEND,
       append + std::string(64 - append.size(), '-') + "abcd", Error::SERIALIZATION_INPUT_OVERRUN,
       "Error handling APPEND message", 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStdout();
    // The server runs in this process, so what it logs while handling the request lands in the
    // captured standard output.
    Answer answer = client.request(c.command, c.payload, 0, c.alignment);
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(code_of(answer), c.code);
    EXPECT_EQ(text_of(answer), c.text);
    EXPECT_TRUE(m_broker->take_calls().empty()) << "the back end was called";
    // The handler's own check of the APPEND data is raised in its run.
    if (c.command == Protocol::COMMAND_APPEND) {
      EXPECT_THAT(log, ::testing::ContainsRegex(
                           "at [^\n]*Append::run\\(\\) \\([^)]*/Request/Handler/Append\\.cc:"));
    }
  }
}

TEST_F(LoopbackTest, AppendDataAndDebugParameters) {
  Client client(m_server);
  std::string append = encoded(Req::Append(3, 5, false));

  // With an alignment the data starts at that payload offset, wherever the record ended.
  std::string aligned = append + std::string(64 - append.size(), '-') + "hello" + "tail";
  // The record is padded with dashes to byte 64, where hello starts. The amount of 5 ends the
  // data, so tail is not passed on; the second request has alignment 0 and its data follows the
  // record directly.
  EXPECT_EQ(code_of(client.request(Protocol::COMMAND_APPEND, aligned, 0, 64)), 0);
  EXPECT_EQ(code_of(client.request(Protocol::COMMAND_APPEND, append + "world" + "tail")), 0);
  EXPECT_EQ(m_broker->take_calls(),
            (std::vector<String>{"append 3 5 hello 0", "append 3 5 world 0"}));

  Answer debug = client.request(Protocol::COMMAND_DEBUG, encoded(Req::Debug(4)));
  EXPECT_EQ(code_of(debug), Error::NOT_IMPLEMENTED);
  EXPECT_EQ(text_of(debug), "Unsupported debug command - 4");
  // A recorded debug call shows the command, the number of bytes after the record and those bytes,
  // hence the trailing blank in the first one, which has none. The answer to this request is not
  // looked at.
  client.request(Protocol::COMMAND_DEBUG, encoded(Req::Debug(-9)) + "xyz");
  EXPECT_EQ(m_broker->take_calls(), (std::vector<String>{"debug 4 0 ", "debug -9 3 xyz"}));
}

// Runs 16 handlers through four failures each, 64 requests over one connection, so an answered
// failure must also leave the connection usable. STATUS is not in the table because it lets
// exceptions through, as the next test checks.
TEST_F(LoopbackTest, EveryHandlerAnswersEachKindOfFailure) {
  Client client(m_server);
  const struct {
    const char* handler; // the name of its source file
    uint64_t command;
    std::string record;
    std::string data; // what follows the record
    const char* text;
    bool protocol_error; // answers every failure with PROTOCOL_ERROR
  } handlers[] = {
      {"Open", Protocol::COMMAND_OPEN, encoded(Req::Open("/f", 0, 0)), "",
       "Error handling OPEN message", false},
      {"Create", Protocol::COMMAND_CREATE, encoded(Req::Create("/g", 0, 0, 0, 0)), "",
       "Error handling CREATE message", false},
      {"Close", Protocol::COMMAND_CLOSE, encoded(Req::Close(1)), "", "Error handling CLOSE message",
       true},
      {"Read", Protocol::COMMAND_READ, encoded(Req::Read(1, 1)), "", "Error handling READ message",
       false},
      {"Append", Protocol::COMMAND_APPEND, encoded(Req::Append(1, 3, false)), "abc",
       "Error handling APPEND message", false},
      {"Seek", Protocol::COMMAND_SEEK, encoded(Req::Seek(1, 0)), "", "Error handling SEEK message",
       false},
      {"Remove", Protocol::COMMAND_REMOVE, encoded(Req::Remove("/r")), "",
       "Error handling REMOVE message", false},
      {"Length", Protocol::COMMAND_LENGTH, encoded(Req::Length("/l", false)), "",
       "Error handling LENGTH message", false},
      {"Pread", Protocol::COMMAND_PREAD, encoded(Req::Pread(1, 0, 1, false)), "",
       "Error handling PREAD message", false},
      {"Mkdirs", Protocol::COMMAND_MKDIRS, encoded(Req::Mkdirs("/m")), "",
       "Error handling MKDIRS message", false},
      {"Flush", Protocol::COMMAND_FLUSH, encoded(Req::Flush(1)), "", "Error handling FLUSH message",
       false},
      {"Rmdir", Protocol::COMMAND_RMDIR, encoded(Req::Rmdir("/d")), "",
       "Error handling RMDIR message", false},
      {"Readdir", Protocol::COMMAND_READDIR, encoded(Req::Readdir("/")), "",
       "Error handling READDIR message", false},
      {"Exists", Protocol::COMMAND_EXISTS, encoded(Req::Exists("/e")), "",
       "Error handling EXISTS message", true},
      {"Rename", Protocol::COMMAND_RENAME, encoded(Req::Rename("/a", "/b")), "",
       "Error handling rename request", false},
      {"Debug", Protocol::COMMAND_DEBUG, encoded(Req::Debug(4)), "xyz",
       "Error handling DEBUG message", false},
  };
  using Failure = RecordingBroker::Failure;
  // NONE stands for a record one byte short, which the back end never sees.
  const Failure failures[] = {Failure::NONE, Failure::CINDRAL, Failure::BAD_ALLOC, Failure::STD};
  // failures, codes and logged are read with the same index, so a new kind of failure needs an
  // entry in each of them at the same place.
  const int32_t codes[] = {Error::SERIALIZATION_INPUT_OVERRUN, Error::FSBROKER_IO_ERROR,
                           Error::BAD_MEMORY_ALLOCATION, Error::EXTERNAL};

  for (const auto& h : handlers) {
    // Each failure is logged as raised in the handler's own source file.
    const std::string at = "\\([^)]*/Request/Handler/" + std::string(h.handler) + "\\.cc:[0-9]+\\)";
    // The first two patterns match a Cindral Exception, logged with the function run and its own
    // message; the other two match standard library exceptions, logged with the handler's text.
    // "Need " is the start of an overrun message such as "Need 1 bytes but only 0 remain".
    const std::string logged[] = {
        "ERROR [^\n]* : run " + at + ": Cindral::Exception: Need ",
        "ERROR [^\n]* : run " + at + ": Cindral::Exception: injected failure - ",
        "ERROR [^\n]* : " + at + " " + h.text + " - CINDRAL bad memory allocation",
        "ERROR [^\n]* : " + at + " " + h.text + " - caught std::exception: injected failure",
    };
    for (size_t i = 0; i < std::size(failures); ++i) {
      SCOPED_TRACE(std::string(h.handler) + " failure " + std::to_string(i));
      // The setting stays until changed, so the NONE pass also clears the last failure injected
      // for the previous handler.
      m_broker->fail_with(failures[i]);
      // The record loses its last byte and the data is left off as well, since the first data byte
      // of APPEND or DEBUG would otherwise fill the gap and the record would be complete again.
      std::string payload = failures[i] == Failure::NONE ? h.record.substr(0, h.record.size() - 1)
                                                         : h.record + h.data;
      ::testing::internal::CaptureStdout();
      Answer answer = client.request(h.command, payload);
      std::string log = ::testing::internal::GetCapturedStdout();
      // CLOSE and EXISTS answer with PROTOCOL_ERROR whatever went wrong, so there only the log
      // tells the failures apart.
      EXPECT_EQ(code_of(answer), h.protocol_error ? Error::PROTOCOL_ERROR : codes[i]);
      EXPECT_EQ(text_of(answer), h.text);
      EXPECT_EQ(m_broker->take_calls().size(), failures[i] == Failure::NONE ? 0u : 1u);
      EXPECT_THAT(log, ::testing::ContainsRegex(logged[i]));
    }
  }
}

TEST_F(LoopbackTest, StatusCatchesNothing) {
  EventPtr event = std::make_shared<Event>(Event::MESSAGE, InetAddr());
  event->header.command = Protocol::COMMAND_STATUS;
  // The handler is run directly on the test's thread, where EXPECT_THROW can see the exception;
  // through the queue it would surface on a worker thread. The event needs no real client address,
  // since the back end throws before there is anything to answer.
  Request::Handler::Status handler(LoopbackServer::comm, m_broker, event);
  m_broker->fail_with(RecordingBroker::Failure::CINDRAL);
  EXPECT_THROW(handler.run(), Exception);
  m_broker->fail_with(RecordingBroker::Failure::BAD_ALLOC);
  EXPECT_THROW(handler.run(), std::bad_alloc);
  m_broker->fail_with(RecordingBroker::Failure::STD);
  EXPECT_THROW(handler.run(), std::runtime_error);
}

TEST_F(LoopbackTest, UnknownCommandIsAnsweredAndTheConnectionStays) {
  Client client(m_server);
  Answer answer = client.request(18, "");
  EXPECT_EQ(code_of(answer), Error::PROTOCOL_ERROR);
  EXPECT_EQ(text_of(answer), "18 - CINDRAL invalid method identifier");
  EXPECT_TRUE(m_broker->take_calls().empty());

  // Sent on the same connection, so an answer proves that the unknown command did not close it.
  EXPECT_EQ(code_of(client.request(Protocol::COMMAND_FLUSH, encoded(Req::Flush(1)))), 0);
}

TEST_F(LoopbackTest, DisconnectClosesExactlyTheLostClientsFiles) {
  Client lost(m_server);
  Client other(m_server);

  Resp::Open a, b, c;
  // The lost client owns one file from OPEN and one from CREATE, so both ways of getting a
  // descriptor have to register its owner.
  decode_answer(lost.request(Protocol::COMMAND_OPEN, encoded(Req::Open("/a", 0, 0))), a);
  decode_answer(lost.request(Protocol::COMMAND_CREATE, encoded(Req::Create("/b", 0, 0, 0, 0))), b);
  decode_answer(other.request(Protocol::COMMAND_OPEN, encoded(Req::Open("/c", 0, 0))), c);

  // A descriptor of another connection is a bad handle, and closing it closes nothing.
  Answer foreign = other.request(Protocol::COMMAND_READ, encoded(Req::Read(a.get_fd(), 1)));
  EXPECT_EQ(code_of(foreign), Error::FSBROKER_BAD_FILE_HANDLE);
  EXPECT_EQ(text_of(foreign), std::to_string(a.get_fd()));
  // Closing a foreign descriptor is answered with success, so only is_open shows that nothing
  // happened to the file.
  EXPECT_EQ(code_of(other.request(Protocol::COMMAND_CLOSE, encoded(Req::Close(a.get_fd())))), 0);
  EXPECT_TRUE(m_broker->is_open(a.get_fd()));

  lost.disconnect();
  // The server notices the lost connection on a thread of its own, some time after the close, so
  // the test waits for the two descriptors instead of checking at once.
  EXPECT_TRUE(m_broker->wait_closed({a.get_fd(), b.get_fd()}));

  // The other client's file is still open and usable.
  EXPECT_TRUE(m_broker->is_open(c.get_fd()));
  EXPECT_EQ(code_of(other.request(Protocol::COMMAND_READ, encoded(Req::Read(c.get_fd(), 1)))), 0);
  other.request(Protocol::COMMAND_CLOSE, encoded(Req::Close(c.get_fd())));
  EXPECT_TRUE(m_broker->wait_closed({c.get_fd()}));
}

using LoopbackDeathTest = LoopbackTest;

// Works in two processes: the parent prepares the pid file and checks that it is gone, the child
// runs its own server and shuts it down. A suite name ending in DeathTest makes GoogleTest run it
// ahead of the other suites.
TEST_F(LoopbackDeathTest, ShutdownAnswersRemovesThePidFileAndEndsTheProcess) {
  // The child process runs this body again from the start; it finds the pid file through the
  // environment it inherits.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Set only by the parent, so its presence tells the child to reuse the name rather than create a
  // second file.
  const char* variable = "FSBROKER_LOOPBACK_TEST_PIDFILE";
  String pidfile;
  if (getenv(variable))
    pidfile = getenv(variable);
  else {
    char name[] = "/tmp/fsbroker-pid-XXXXXX";
    // mkstemp creates the file and writes the final name over the X characters, so name has to be
    // a writable array and is copied only afterwards.
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    pidfile = name;
    setenv(variable, name, 1);
  }
  Config::properties->set("pidfile", pidfile);

  // The child must exit with 0 and write a matching line to its standard error. Its server is a
  // different one from the parent's, so the shutdown leaves the parent's running for the remaining
  // tests.
  EXPECT_EXIT(
      {
        Client client(m_server);
        client.request(Protocol::COMMAND_SHUTDOWN, std::string("\x00\x00", 2));
        // The process ends on the reactor thread; never return from here.
        for (;;)
          pause();
      },
      ::testing::ExitedWithCode(0), "back end shut down, answer sent: 0");
  EXPECT_NE(access(pidfile.c_str(), F_OK), 0) << "pid file left behind";
  // Has an effect only when the check above failed. The variable is then unset so that a repeated
  // run in this process creates a new file.
  unlink(pidfile.c_str());
  unsetenv(variable);
}
