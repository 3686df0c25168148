/*
 * Turns a command and its record into request bytes, and received bytes into an `Answer` or an
 * exception. Encoding writes the header and the record; raw data is only counted in the total
 * length, and the caller sends it afterwards. Parsing keeps no state between calls: it returns 0
 * until enough bytes are there, and the caller tries again from the same start with more. It
 * checks the header first, then the error code, and decodes a record only when the code is 0.
 */
#include "BrokerCodec.h"

#include "AsyncComm/CommHeader.h"
#include "Common/Exception.h"
#include "Common/Serialization.h"
#include "FsBroker/Lib/Protocol.h"
#include "FsBroker/Lib/Response/Parameters/Append.h"
#include "FsBroker/Lib/Response/Parameters/Exists.h"
#include "FsBroker/Lib/Response/Parameters/Length.h"
#include "FsBroker/Lib/Response/Parameters/Open.h"
#include "FsBroker/Lib/Response/Parameters/Read.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace Cindral::FsBroker::LoadGen {

namespace {

using Lib::Protocol;
namespace Rsp = Lib::Response::Parameters;

constexpr size_t HEADER = CommHeader::FIXED_LENGTH;
/// Bytes of a READ or PREAD answer that hold its error code and record; the data follows.
constexpr size_t READ_HEAD = 64;

[[noreturn]] void malformed(const std::string& why) {
  throw std::runtime_error("malformed answer: " + why);
}

// The command code is the index, so the order of the names must follow the protocol's numbering. A
// code past the end gets a fixed text instead of reading outside the table.
const char* command_name(uint64_t command) {
  static const char* const names[] = {"OPEN",   "CREATE",   "CLOSE",   "READ",   "APPEND", "SEEK",
                                      "REMOVE", "SHUTDOWN", "LENGTH",  "PREAD",  "MKDIRS", "STATUS",
                                      "FLUSH",  "RMDIR",    "READDIR", "EXISTS", "RENAME", "DEBUG"};
  return command < std::size(names) ? names[command] : "unknown command";
}

/// Decodes the record of a successful answer; the cursor ends behind it.
template <typename Record>
Record decode_record(const uint8_t** cursor, size_t* remain, uint64_t command) {
  Record record;
  // A decoding `Exception` is turned into the `std::runtime_error` that `parse` promises for
  // malformed answers.
  try {
    record.decode(cursor, remain);
  } catch (const Exception& e) {
    malformed(std::string(command_name(command)) + " record: " + e.what());
  }
  return record;
}

} // namespace

size_t BrokerCodec::encoded_length(const Serializable& record) {
  return HEADER + record.encoded_length();
}

size_t BrokerCodec::encode(uint8_t* out, uint64_t command, uint32_t id, uint32_t gid,
                           const Serializable& record, size_t data_length) {
  CommHeader header(command);
  header.flags = CommHeader::FLAG_REQUEST;
  header.id = id;
  header.gid = gid;
  size_t length = encoded_length(record);
  // The receiver finds the end of the message by this length, so it includes the data that is not
  // written here.
  header.total_len = static_cast<uint32_t>(length + data_length);
  uint8_t* cursor = out;
  header.encode(&cursor);
  record.encode(&cursor);
  return length;
}

size_t BrokerCodec::parse(const uint8_t* bytes, size_t size, Answer& answer) {
  if (size < HEADER)
    return 0;
  // Decoding clears the checksum field of its input, so it works on a copy.
  uint8_t copy[HEADER];
  memcpy(copy, bytes, HEADER);
  CommHeader header;
  const uint8_t* cursor = copy;
  size_t remain = HEADER;
  try {
    header.decode(&cursor, &remain);
  } catch (const Exception& e) {
    malformed(std::string("header: ") + e.what());
  }
  // A shorter length would place the body inside the header.
  if (header.header_len < HEADER)
    malformed("header length " + std::to_string(header.header_len));
  if (header.flags & CommHeader::FLAG_REQUEST)
    malformed("a request instead of an answer");
  // The `min` keeps the unsigned subtraction from wrapping: a total of 30 with a header of 38
  // gives 0, which the next check refuses.
  size_t payload = header.total_len - std::min<size_t>(header.total_len, header.header_len);
  if (payload < 4)
    malformed("total length " + std::to_string(header.total_len));

  bool reads =
      header.command == Protocol::COMMAND_READ || header.command == Protocol::COMMAND_PREAD;
  size_t whole = header.header_len + payload;
  // The 4-byte error code must be there before it can be decided how much more is needed.
  if (size < size_t{header.header_len} + 4)
    return 0;
  const uint8_t* body = bytes + header.header_len;
  // The code is little-endian. The top byte is widened to unsigned first, since shifting it into
  // the sign bit of an `int` is to be avoided.
  int32_t code = static_cast<int32_t>(body[0] | body[1] << 8 | body[2] << 16 |
                                      static_cast<uint32_t>(body[3]) << 24);
  // A successful read needs only its record here; anything else is parsed whole.
  size_t needed = code == 0 && reads ? header.header_len + std::min(payload, READ_HEAD) : whole;
  // For a successful read with a 38-byte header and a payload of 65556 bytes, 102 bytes are enough
  // here instead of 65594.
  if (size < needed)
    return 0;

  // `answer` is untouched up to here, so a return of 0 leaves the caller's value as it was.
  answer = Answer();
  answer.id = header.id;
  cursor = body + 4;
  remain = needed - header.header_len - 4;
  // An error answer carries a text in place of a record. If the text can't be decoded, the code is
  // still reported.
  if (code != 0) {
    std::string text;
    try {
      uint16_t length = 0;
      const char* message = Serialization::decode_str16(&cursor, &remain, &length);
      text.assign(message, length);
    } catch (const Exception&) {
      text = "(no readable text)";
    }
    char hex[16];
    snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(code));
    throw ErrorAnswer(code,
                      std::string(command_name(header.command)) + " answered " + hex + ": " + text);
  }
  switch (header.command) {
  case Protocol::COMMAND_READ:
  case Protocol::COMMAND_PREAD: {
    auto record = decode_record<Rsp::Read>(&cursor, &remain, header.command);
    size_t head = static_cast<size_t>(cursor - bytes);
    // What follows the record must be exactly the stated amount, as the caller skips that many
    // bytes to find the next answer. With `whole` at 4150 and `head` at 54, the record must say
    // 4096.
    if (whole - head != record.get_amount())
      malformed("read of " + std::to_string(record.get_amount()) + " bytes carries " +
                std::to_string(whole - head));
    answer.value = answer.data = record.get_amount();
    return head;
  }
  case Protocol::COMMAND_OPEN:
  case Protocol::COMMAND_CREATE:
    // Going through 32 unsigned bits keeps a negative descriptor from being sign-extended into the
    // 64-bit value; users cast it back to `int32_t`.
    answer.value =
        static_cast<uint32_t>(decode_record<Rsp::Open>(&cursor, &remain, header.command).get_fd());
    break;
  case Protocol::COMMAND_APPEND:
    answer.value = decode_record<Rsp::Append>(&cursor, &remain, header.command).get_amount();
    break;
  case Protocol::COMMAND_LENGTH:
    answer.value = decode_record<Rsp::Length>(&cursor, &remain, header.command).get_length();
    break;
  case Protocol::COMMAND_EXISTS:
    answer.value = decode_record<Rsp::Exists>(&cursor, &remain, header.command).get_exists();
    break;
  // For other commands a code of 0 is the whole result; `value` stays 0 and the record, if any, is
  // skipped.
  default:
    break;
  }
  return whole;
}

} // namespace Cindral::FsBroker::LoadGen
