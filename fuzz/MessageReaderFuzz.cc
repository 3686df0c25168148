// Cuts arbitrary bytes into messages with the reader of a connection, without a socket: in reads
// of sizes and into read buffers that a generator seeded by the input chooses, the room of some
// messages given only after a wait. The messages it delivers must be exactly those that a plain
// reading of the framing finds, in order; it must refuse the stream exactly where that reading
// finds a header a peer may not send, and nowhere else.

#include "AsyncComm/CommHeader.h"
#include "AsyncComm/MessageReader.h"
#include "AsyncComm/tests/ReaderDriver.h"
#include "Common/Error.h"
#include "FuzzCheck.h"

#include <random>
#include <vector>

using namespace Cindral;

namespace {

/// Largest message the harness lets the reader accept, to keep allocations small.
constexpr uint32_t MAX_MESSAGE = 1 << 20;

struct Message {
  CommHeader header;
  std::vector<uint8_t> payload;
};

bool valid_alignment(uint16_t alignment) {
  return alignment == 0 ||
         (alignment >= sizeof(void*) && alignment <= 4096 && (alignment & (alignment - 1)) == 0);
}

/// The messages a correct reader finds in `data`, in order, up to the first header the
/// connection must refuse (then `refused`) or the end of the data.
std::vector<Message> expected_messages(const uint8_t* data, size_t size, bool& refused) {
  std::vector<Message> found;
  refused = false;
  size_t at = 0;
  while (size - at >= CommHeader::FIXED_LENGTH) {
    uint8_t header_len = data[at + 1];
    if (header_len < CommHeader::FIXED_LENGTH || header_len > 64) {
      refused = true;
      break;
    }
    if (size - at < header_len)
      break;
    std::vector<uint8_t> bytes(data + at, data + at + header_len);
    CommHeader header;
    const uint8_t* p = bytes.data();
    size_t remain = header_len;
    try {
      header.decode(&p, &remain);
    } catch (const Exception&) {
      refused = true;
      break;
    }
    if (header.total_len < header_len || header.total_len > MAX_MESSAGE ||
        !valid_alignment(header.alignment)) {
      refused = true;
      break;
    }
    if (size - at < header.total_len)
      break;
    found.push_back(
        {header, std::vector<uint8_t>(data + at + header_len, data + at + header.total_len)});
    at += header.total_len;
  }
  return found;
}

bool same_header(const CommHeader& a, const CommHeader& b) {
  return a.version == b.version && a.header_len == b.header_len && a.alignment == b.alignment &&
         a.flags == b.flags && a.header_checksum == b.header_checksum && a.id == b.id &&
         a.gid == b.gid && a.total_len == b.total_len && a.timeout_ms == b.timeout_ms &&
         a.payload_checksum == b.payload_checksum && a.command == b.command;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t seed = size;
  for (size_t i = 0; i < size && i < 16; ++i)
    seed = seed * 131 + data[i];
  std::mt19937_64 generator(seed);
  int style = static_cast<int>(generator() % 3);
  auto read_size = [&]() -> size_t {
    return style == 0 ? SIZE_MAX : 1 + generator() % (style == 1 ? 7 : 70000);
  };
  auto buffer_size = [&]() -> size_t { return 64 + generator() % (64 << 10); };
  auto defer = [&] { return generator() % 4 == 0; };

  MessageReader reader(InetAddr(), MAX_MESSAGE);
  std::vector<EventPtr> messages;
  int code = Test::drive_reader(reader, data, size, read_size, buffer_size, defer, messages);

  bool refused = false;
  std::vector<Message> expected = expected_messages(data, size, refused);
  FUZZ_CHECK((code != Error::OK) == refused);
  FUZZ_CHECK(code == Error::OK || code == Error::COMM_BAD_HEADER ||
             code == Error::COMM_HEADER_CHECKSUM_MISMATCH);
  FUZZ_CHECK(messages.size() == expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Event& event = *messages[i];
    FUZZ_CHECK(same_header(event.header, expected[i].header));
    FUZZ_CHECK(event.payload_len == expected[i].payload.size());
    FUZZ_CHECK(
        std::equal(event.payload, event.payload + event.payload_len, expected[i].payload.begin()));
    if (event.header.alignment)
      FUZZ_CHECK(reinterpret_cast<uintptr_t>(event.payload) % event.header.alignment == 0);
  }
  return 0;
}
