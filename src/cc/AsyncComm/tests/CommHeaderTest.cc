/*
 * Pins the byte layout of the message header, its checksum and the ways decoding can fail. Headers
 * are encoded into 38 bytes, compared with fixed hex text or altered, and then decoded. Multi-byte
 * fields are stored low byte first, and the checksum sits at offsets 6 to 9. Decoding writes to
 * the bytes it reads, so tests that need them again must work on copies.
 */
#include "AsyncComm/CommHeader.h"
#include "Common/Error.h"
#include "Common/Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Cindral;

namespace {

std::string to_hex(const uint8_t* bytes, size_t len) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < len; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 0xF];
  }
  return hex;
}

// Takes the header by value because encode stores the computed checksum in the header it is called
// on. The cursor check makes sure that exactly 38 bytes were written.
std::vector<uint8_t> encode(CommHeader header) {
  std::vector<uint8_t> bytes(CommHeader::FIXED_LENGTH);
  uint8_t* ptr = bytes.data();
  header.encode(&ptr);
  EXPECT_EQ(bytes.data() + CommHeader::FIXED_LENGTH, ptr);
  return bytes;
}

// Distinct bytes within id, gid and command make a swapped byte order visible: id 0x01020304 must
// appear as 04030201 in the hex text.
CommHeader full_header() {
  CommHeader header(0x1122334455667788ULL, 0x7530);
  header.flags = 5;
  header.id = 0x01020304;
  header.gid = 0x0A0B0C0D;
  header.total_len = 0x100;
  return header;
}

// The vector is passed by value on purpose: decode zeroes the checksum bytes, and callers go on
// using their original.
int decode_error(std::vector<uint8_t> bytes) {
  CommHeader header;
  const uint8_t* ptr = bytes.data();
  size_t remaining = bytes.size();
  try {
    header.decode(&ptr, &remaining);
  } catch (const Exception& e) {
    return e.code();
  }
  return Error::OK;
}

} // namespace

TEST(CommHeaderTest, GoldenVectors) {
  CommHeader request(7, 30000);
  request.flags = CommHeader::FLAG_REQUEST;
  request.id = 2;
  request.total_len = 42;

  struct Case {
    CommHeader header;
    uint32_t checksum;
    const char* hex;
  } cases[] = {
      {CommHeader(), 0x15D20126,
       "0126000000002601d21500000000000000000000000000000000000000000000000000000000"},
      {request, 0x867D659B,
       "0126000001009b657d8602000000000000002a00000030750000000000000700000000000000"},
      {full_header(), 0x5612A9C7,
       "012600000500c7a91256040302010d0c0b0a0001000030750000000000008877665544332211"},
  };
  for (auto& c : cases) {
    std::vector<uint8_t> bytes(CommHeader::FIXED_LENGTH);
    uint8_t* ptr = bytes.data();
    c.header.encode(&ptr);
    EXPECT_EQ(c.checksum, c.header.header_checksum);
    EXPECT_EQ(c.hex, to_hex(bytes.data(), bytes.size()));

    CommHeader decoded;
    const uint8_t* in = bytes.data();
    size_t remaining = bytes.size();
    decoded.decode(&in, &remaining);
    EXPECT_EQ(0u, remaining);
    EXPECT_EQ(c.header.version, decoded.version);
    EXPECT_EQ(c.header.header_len, decoded.header_len);
    EXPECT_EQ(c.header.alignment, decoded.alignment);
    EXPECT_EQ(c.header.flags, decoded.flags);
    EXPECT_EQ(c.checksum, decoded.header_checksum);
    EXPECT_EQ(c.header.id, decoded.id);
    EXPECT_EQ(c.header.gid, decoded.gid);
    EXPECT_EQ(c.header.total_len, decoded.total_len);
    EXPECT_EQ(c.header.timeout_ms, decoded.timeout_ms);
    EXPECT_EQ(c.header.payload_checksum, decoded.payload_checksum);
    EXPECT_EQ(c.header.command, decoded.command);
  }
}

TEST(CommHeaderTest, EveryChangedByteIsDetected) {
  const std::vector<uint8_t> good = encode(full_header());
  for (size_t offset = 0; offset < CommHeader::FIXED_LENGTH; ++offset) {
    if (offset >= 6 && offset < 10)
      continue; // the checksum itself
    for (uint8_t mask : {0x01, 0x80, 0xFF}) {
      std::vector<uint8_t> bytes = good;
      bytes[offset] ^= mask;
      EXPECT_EQ(Error::COMM_HEADER_CHECKSUM_MISMATCH, decode_error(bytes))
          << "offset " << offset << " mask " << (int)mask;
    }
  }
  std::vector<uint8_t> bytes = good;
  // A damaged checksum must fail as well, since the stored value no longer equals the one computed
  // from the intact fields.
  bytes[7] ^= 0x10;
  EXPECT_EQ(Error::COMM_HEADER_CHECKSUM_MISMATCH, decode_error(bytes));
}

TEST(CommHeaderTest, MismatchMessageNamesComputedThenReceived) {
  std::vector<uint8_t> bytes = encode(CommHeader());
  // The low byte of 0x15D20126 goes from 0x26 to 0x27, so the received value is one more than the
  // computed one: 366084391 against 366084390.
  bytes[6] = 0x27; // received checksum 0x15D20127
  CommHeader header;
  const uint8_t* ptr = bytes.data();
  size_t remaining = bytes.size();
  try {
    header.decode(&ptr, &remaining);
    FAIL() << "checksum mismatch not detected";
  } catch (const Exception& e) {
    EXPECT_EQ(Error::COMM_HEADER_CHECKSUM_MISMATCH, e.code());
    EXPECT_STREQ("366084390 != 366084391", e.what());
  }
  // On a mismatch the cursor has already moved past the header, unlike with short input, where it
  // stays put.
  EXPECT_EQ(bytes.data() + 38, ptr);
}

TEST(CommHeaderTest, ShortInputLeavesCursorUntouched) {
  std::vector<uint8_t> bytes = encode(CommHeader());
  for (size_t len : {0, 1, 37}) {
    CommHeader header;
    const uint8_t* ptr = bytes.data();
    // Only the stated length is short; the vector still holds all 38 bytes. 37 is the largest
    // length that must be refused.
    size_t remaining = len;
    try {
      header.decode(&ptr, &remaining);
      FAIL() << "short header of " << len << " bytes accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(Error::COMM_BAD_HEADER, e.code());
      EXPECT_EQ("Header size " + std::to_string(len) + " is less than the minumum fixed length 38",
                std::string(e.what()));
    }
    EXPECT_EQ(bytes.data(), ptr);
    EXPECT_EQ(len, remaining);
  }
}

TEST(CommHeaderTest, LongerHeaderLenConsumesOnlyFixedPart) {
  CommHeader header;
  // A header_len of 39 claims one byte more than the fixed part. encode still writes 38 bytes, and
  // decode leaves the added 0xAB as the one remaining byte.
  header.header_len = 39;
  std::vector<uint8_t> bytes = encode(header);
  bytes.push_back(0xAB);
  CommHeader decoded;
  const uint8_t* ptr = bytes.data();
  size_t remaining = bytes.size();
  decoded.decode(&ptr, &remaining);
  EXPECT_EQ(39, decoded.header_len);
  EXPECT_EQ(1u, remaining);
  EXPECT_EQ(0xAB, *ptr);
}

TEST(CommHeaderTest, DecodeZeroesCallersChecksumBytes) {
  std::vector<uint8_t> bytes = encode(full_header());
  CommHeader decoded;
  const uint8_t* ptr = bytes.data();
  size_t remaining = bytes.size();
  decoded.decode(&ptr, &remaining);
  EXPECT_EQ(std::vector<uint8_t>(4, 0),
            std::vector<uint8_t>(bytes.begin() + 6, bytes.begin() + 10));
  // The received checksum now reads as 0, which differs from the computed one, so decoding the
  // same bytes again fails.
  EXPECT_EQ(Error::COMM_HEADER_CHECKSUM_MISMATCH, decode_error(bytes));
}
