/*
 * Pins the wire format of the broker's request and response parameter records. A table of cases
 * pairs values with their expected bytes; each case can build its record from values or decode it
 * from bytes, and both ways must give the same bytes and the same getter text. The table also
 * drives the truncation test, which cuts every encoding at every length. The remaining tests cover
 * what the table cannot: lenient forms, malformed input, and the state of a record after decoding
 * into one that already holds data or after a failed decode.
 */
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

#include "Common/Error.h"
#include "Common/Exception.h"

#include <gtest/gtest.h>

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Cindral;
namespace Req = Cindral::FsBroker::Lib::Request::Parameters;
namespace Resp = Cindral::FsBroker::Lib::Response::Parameters;

namespace {

using Bytes = std::vector<uint8_t>;

// White space is dropped first, so the spaces in the expected bytes are free to mark field
// borders. Digits are then taken in pairs, and a single one left at the end is ignored.
Bytes hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char c : text)
    if (!isspace(static_cast<unsigned char>(c)))
      digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// Failures compare as text, so a mismatch prints readable digits; running the expected bytes
// through here too makes spacing and letter case irrelevant.
std::string to_hex(const Bytes& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

template <typename T>
Bytes encode(const T& record) {
  // `encode` is passed no size, so `encoded_length` alone decides how much room it has; the
  // pointer it advances then shows how much it really wrote.
  Bytes out(record.encoded_length());
  uint8_t* ptr = out.data();
  record.encode(&ptr);
  EXPECT_EQ(ptr, out.data() + out.size()) << "encoded_length differs from what encode wrote";
  return out;
}

/// Decodes `input` from an exactly sized heap copy, so that a read past the end is caught by
/// the address sanitizer, and returns the number of bytes consumed.
template <typename T>
size_t decode(T& record, const Bytes& input) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[input.size() ? input.size() : 1]);
  std::copy(input.begin(), input.end(), copy.get());
  const uint8_t* ptr = copy.get();
  size_t remain = input.size();
  record.decode(&ptr, &remain);
  // The pointer and the remaining count are moved separately by `decode`; they must agree, or
  // whatever is decoded next would start in the wrong place.
  EXPECT_EQ(static_cast<size_t>(ptr - copy.get()) + remain, input.size());
  return input.size() - remain;
}

/// The values a record's getters give, as text; strings are quoted, so that an empty one shows.
std::string shown(const char* text) {
  return '"' + std::string(text) + '"';
}

// A plain overload is preferred to the template below for an exact match, so a bool shows as a
// word and not as 1 or 0.
std::string shown(bool value) {
  return value ? "true" : "false";
}

template <std::integral T>
std::string shown(T value) {
  return std::to_string(value);
}

std::string shown(const std::vector<FilesystemDirent>& listing) {
  std::string out = "[";
  // The text is longer than "[" only after the first entry, which is what places the commas
  // between entries.
  for (const FilesystemDirent& entry : listing)
    out += (out.size() > 1 ? ", " : "") + shown(entry.name.c_str()) + " " + shown(entry.length) +
           " " + shown(entry.last_modification_time) + " " + shown(entry.is_dir);
  return out + "]";
}

// Joins the values with single spaces, so "abc", 1 and 4096 give `"abc" 1 4096`. An overload of
// `shown` for a further built-in type must stand above this template, since such types bring in no
// later declarations by argument lookup.
template <typename... Value>
std::string fields(const Value&... values) {
  std::string out;
  ((out += (out.empty() ? "" : " ") + shown(values)), ...);
  return out;
}

/// A record's encoding and the values its getters give.
struct Seen {
  Bytes wire;
  std::string fields;
};

struct Case {
  std::string name;
  Bytes wire;
  std::string fields;
  /// The record built from its values.
  std::function<Seen()> built;
  /// A fresh record decoded from the given bytes, then encoded again.
  std::function<Seen(const Bytes&)> decoded;
};

/// A case for the record that `make` builds; `getters` gives its values as text.
template <typename Make, typename Getters>
Case make_case(std::string name, Make make, Getters getters, std::string expected,
               const std::string& wire) {
  using T = decltype(make());
  // The lambdas copy `make` and `getters`, so a case stays usable after this function returns.
  // Both name their record before reading it because the getter lambdas take a non-const
  // reference.
  return {std::move(name), hex(wire), std::move(expected),
          [=] {
            T record = make();
            return Seen{encode(record), getters(record)};
          },
          [=](const Bytes& input) {
            // Starts from a default record, so a field that decoding fails to set keeps its
            // default and differs from the expected text.
            T fresh;
            EXPECT_EQ(decode(fresh, input), input.size());
            return Seen{encode(fresh), getters(fresh)};
          }};
}

// Kept at namespace scope so that the lambdas below can use it without a capture. 128 is the
// smallest length whose count needs two bytes.
std::string x128 = std::string(128, 'x');

// Every field of a case holds a value of its own and none is the default, so that a swapped,
// dropped or misread field shows in the bytes or in the values.
std::vector<Case> all_records() {
  std::string x128hex;
  for (int i = 0; i < 128; ++i)
    x128hex += "78";
  auto fname = [](auto& r) { return fields(r.get_fname()); };
  auto dirname = [](auto& r) { return fields(r.get_dirname()); };
  auto fd = [](auto& r) { return fields(r.get_fd()); };
  auto open = [](auto& r) { return fields(r.get_fname(), r.get_flags(), r.get_bufsz()); };
  auto offset_amount = [](auto& r) { return fields(r.get_offset(), r.get_amount()); };
  auto status = [](Resp::Status& r) {
    // The cast sends the code through the integer overload, so it shows as a number.
    return fields(static_cast<int32_t>(r.get_status().code), r.get_status().text.c_str());
  };
  // Each encoding is a version byte 01, a body length, then the body with integers low byte first.
  // "OpenRequest" has length 0d: flags 4, buffer size 4, and the name as count 1, text 3 and
  // terminator 1, 13 in all. The name goes last although the constructor takes it first. Counts
  // use seven bits a byte with the high bit meaning more follows: a 128-byte name has count 8001,
  // and its body of 2 + 128 + 1 = 131 bytes has length 8301.
  return {
      make_case(
          "OpenRequest", [] { return Req::Open("abc", 1, 4096); }, open, "\"abc\" 1 4096",
          "01 0d 01000000 00100000 03616263 00"),
      make_case(
          "OpenRequestEmptyName", [] { return Req::Open("", 0, 0xffffffff); }, open,
          "\"\" 0 4294967295", "01 0a 00000000 ffffffff 00 00"),
      make_case(
          "CreateRequest", [] { return Req::Create("abc", 2, -1, 3, 0x0102030405060708LL); },
          [](auto& r) {
            return fields(r.get_fname(), r.get_flags(), r.get_bufsz(), r.get_replication(),
                          r.get_blksz());
          },
          "\"abc\" 2 -1 3 72623859790382856",
          "01 19 02000000 ffffffff 03000000 0807060504030201 03616263 00"),
      make_case(
          "CloseRequest", [] { return Req::Close(7); }, fd, "7", "01 04 07000000"),
      make_case(
          "ReadRequest", [] { return Req::Read(7, 100); },
          [](auto& r) { return fields(r.get_fd(), r.get_amount()); }, "7 100",
          "01 08 07000000 64000000"),
      make_case(
          "AppendRequest", [] { return Req::Append(7, 5, true); },
          [](auto& r) { return fields(r.get_fd(), r.get_amount(), r.get_sync()); }, "7 5 true",
          "01 09 07000000 05000000 01"),
      make_case(
          "SeekRequest", [] { return Req::Seek(7, 0x100000000ULL); },
          [](auto& r) { return fields(r.get_fd(), r.get_offset()); }, "7 4294967296",
          "01 0c 07000000 0000000001000000"),
      make_case(
          "RemoveRequest", [] { return Req::Remove("/r"); }, fname, "\"/r\"", "01 04 02 2f72 00"),
      make_case(
          "RemoveRequestEmptyName", [] { return Req::Remove(""); }, fname, "\"\"", "01 02 00 00"),
      make_case(
          "RemoveRequest128ByteName", [] { return Req::Remove(x128.c_str()); }, fname,
          "\"" + x128 + "\"", "01 8301 8001" + x128hex + "00"),
      make_case(
          "LengthRequest", [] { return Req::Length("/f", true); },
          [](auto& r) { return fields(r.get_fname(), r.get_accurate()); }, "\"/f\" true",
          "01 05 02 2f66 00 01"),
      make_case(
          "PreadRequest", [] { return Req::Pread(7, 0x1122334455667788ULL, 4096, true); },
          [](auto& r) {
            return fields(r.get_fd(), r.get_offset(), r.get_amount(), r.get_verify_checksum());
          },
          "7 1234605616436508552 4096 true", "01 11 07000000 8877665544332211 00100000 01"),
      make_case(
          "MkdirsRequest", [] { return Req::Mkdirs("/d"); }, dirname, "\"/d\"", "01 04 02 2f64 00"),
      make_case(
          "FlushRequest", [] { return Req::Flush(9); }, fd, "9", "01 04 09000000"),
      make_case(
          "RmdirRequest", [] { return Req::Rmdir("/rd"); }, dirname, "\"/rd\"",
          "01 05 03 2f7264 00"),
      make_case(
          "ReaddirRequest", [] { return Req::Readdir("/"); }, dirname, "\"/\"", "01 03 01 2f 00"),
      make_case(
          "ExistsRequest", [] { return Req::Exists("/e"); }, fname, "\"/e\"", "01 04 02 2f65 00"),
      make_case(
          "RenameRequest", [] { return Req::Rename("/a", "/bc"); },
          [](auto& r) { return fields(r.get_from(), r.get_to()); }, "\"/a\" \"/bc\"",
          "01 09 02 2f61 00 03 2f6263 00"),
      make_case(
          "DebugRequest", [] { return Req::Debug(-2); },
          [](auto& r) { return fields(r.get_command()); }, "-2", "01 04 feffffff"),
      make_case(
          "OpenResponse", [] { return Resp::Open(3); }, fd, "3", "01 04 03000000"),
      make_case(
          "ReadResponse", [] { return Resp::Read(0x10, 100); }, offset_amount, "16 100",
          "01 0c 1000000000000000 64000000"),
      make_case(
          "AppendResponse", [] { return Resp::Append(5, 7); }, offset_amount, "5 7",
          "01 0c 0500000000000000 07000000"),
      make_case(
          "LengthResponse", [] { return Resp::Length(1ULL << 40); },
          [](auto& r) { return fields(r.get_length()); }, "1099511627776",
          "01 08 0000000000010000"),
      make_case(
          "ExistsResponseTrue", [] { return Resp::Exists(true); },
          [](auto& r) { return fields(r.get_exists()); }, "true", "01 01 01"),
      make_case(
          "ExistsResponseFalse", [] { return Resp::Exists(false); },
          [](auto& r) { return fields(r.get_exists()); }, "false", "01 01 00"),
      make_case(
          "ReaddirResponseEmpty", [] { return Resp::Readdir(); },
          [](auto& r) { return fields(r.get_listing()); }, "[]", "01 04 00000000"),
      make_case(
          "ReaddirResponseTwoEntries",
          [] {
            // Each entry is wrapped in its own version and length: 3 bytes of name, 8 of length, 4
            // of time and 1 of flag make 16, or 10 in hex. With its two-byte header an entry takes
            // 18, so the body is 4 + 2 * 18 = 40, or 28 in hex.
            return Resp::Readdir(
                std::vector<FilesystemDirent>{{"a", 5, 1000000000, false}, {"d", 9, 2, true}});
          },
          [](auto& r) { return fields(r.get_listing()); },
          "[\"a\" 5 1000000000 false, \"d\" 9 2 true]",
          "01 28 02000000"
          "  01 10 01 61 00 0500000000000000 00ca9a3b 00"
          "  01 10 01 64 00 0900000000000000 02000000 01"),
      make_case(
          "StatusResponseOk", [] { return Resp::Status(); }, status, "0 \"\"",
          "01 08 01 06 00000000 00 00"),
      make_case(
          "StatusResponseCritical",
          [] {
            // The status is itself a versioned record inside the response's one: 4 + 6 = 10 bytes
            // inside, plus its own two header bytes, give the outer 12.
            Status critical(Status::CRITICAL, "disk");
            return Resp::Status(critical);
          },
          status, "2 \"disk\"", "01 0c 01 0a 02000000 04 6469736b 00"),
  };
}

// Gives the code of whichever library exception `fn` throws, not only an overrun, and 0 if it
// returns. Other exception types pass through and fail the test.
int overrun_code(const std::function<void()>& fn) {
  try {
    fn();
  } catch (Exception& e) {
    return e.code();
  }
  return 0;
}

} // namespace

TEST(FsBrokerParameters, GoldenBytesBothDirections) {
  // Building and decoding are checked apart against the same constants, so a mistake made alike in
  // `encode` and `decode` cannot cancel itself out.
  for (const Case& c : all_records()) {
    SCOPED_TRACE(c.name);
    Seen built = c.built();
    EXPECT_EQ(to_hex(built.wire), to_hex(c.wire));
    EXPECT_EQ(built.fields, c.fields);
    Seen decoded = c.decoded(c.wire);
    EXPECT_EQ(decoded.fields, c.fields);
    EXPECT_EQ(to_hex(decoded.wire), to_hex(c.wire));
  }
}

TEST(FsBrokerParameters, EveryTruncationIsAnInputOverrun) {
  for (const Case& c : all_records()) {
    // Stops one short of the full size, which would decode. Each shorter prefix lacks part of the
    // header or has fewer bytes than its length promises, so none may pass or give another error.
    for (size_t n = 0; n < c.wire.size(); ++n) {
      SCOPED_TRACE(c.name + " cut to " + std::to_string(n));
      // `decode` copies this into its own heap block, so the bytes cut off are not lying behind
      // the input to hide an overread.
      Bytes cut(c.wire.begin(), c.wire.begin() + n);
      EXPECT_EQ(overrun_code([&] { c.decoded(cut); }), Error::SERIALIZATION_INPUT_OVERRUN);
    }
  }
}

TEST(FsBrokerParameters, BodyLengthsOfTheFixedRecords) {
  // Body length = envelope length - version byte - one-byte length.
  EXPECT_EQ(Req::Pread(1, 2, 3, true).encoded_length() - 2, 17u);
  // Taking off 2 is right only while the body is under 128 bytes, where the length fits one byte.
  // Here it is 4 for the descriptor and 8 for the offset.
  EXPECT_EQ(Req::Seek(1, 2).encoded_length() - 2, 12u);
  EXPECT_EQ(Req::Append(1, 2, false).encoded_length() - 2, 9u);
  // Four integers take 4 + 4 + 4 + 8 = 20 bytes, and "abc" with its count and terminator takes 5
  // more.
  EXPECT_EQ(Req::Create("abc", 0, 0, 0, 0).encoded_length() - 2, 25u);
}

TEST(FsBrokerParameters, DecodedFieldsAndLenientForms) {
  // Fields come back in their declared types, whatever the encoding order.
  Req::Create create;
  // 0x12345 needs more than 16 bits, so a replication narrowed to a short on the way would come
  // back as 0x2345. The two -1 values check that the sign survives at both widths.
  decode(create, encode(Req::Create("/x", 0x2, -1, 0x12345, -1)));
  EXPECT_STREQ(create.get_fname(), "/x");
  EXPECT_EQ(create.get_flags(), 2u);
  EXPECT_EQ(create.get_bufsz(), -1);
  EXPECT_EQ(create.get_replication(), 0x12345);
  EXPECT_EQ(create.get_blksz(), -1);

  // Any nonzero bool byte reads as true; it is written back as 1.
  Req::Append append;
  decode(append, hex("01 09 07000000 05000000 02"));
  EXPECT_TRUE(append.get_sync());
  EXPECT_EQ(to_hex(encode(append)), "010907000000050000000"
                                    "1");

  // An embedded NUL cuts the path.
  Req::Remove remove;
  // The count of 5 covers the NUL and the terminator follows "cd", so the body of 1 + 5 + 1 = 7
  // bytes is well formed and decoding does not throw.
  decode(remove, hex("01 07 05 6162006364 00"));
  EXPECT_STREQ(remove.get_fname(), "ab");

  // A body longer than its fields is skipped whole.
  Req::Close close;
  Bytes padded = hex("01 06 07000000 aaaa 55");
  // The final 55 is left off, so the input is exactly the record: two header bytes, four of
  // descriptor and two unknown ones. Consuming all 8 puts a reader at the start of whatever
  // follows.
  EXPECT_EQ(decode(close, Bytes(padded.begin(), padded.end() - 1)), 8u);
  EXPECT_EQ(close.get_fd(), 7u);

  Req::Rename rename;
  decode(rename, encode(Req::Rename("/from", "/to")));
  EXPECT_STREQ(rename.get_from(), "/from");
  EXPECT_STREQ(rename.get_to(), "/to");
}

TEST(FsBrokerParameters, MalformedInputIsRefused) {
  struct Bad {
    const char* name;
    std::string wire;
    int code;
    const char* message;
  };
  // Each input breaks one rule. The first is a valid body under version 2. The second promises 5
  // bytes where 4 follow. The third has all 4 bytes of the descriptor, but its length admits 3, so
  // the field must be bounded by the body and not by the input.
  const Bad cases[] = {
      {"newer version", "02 04 07000000", Error::PROTOCOL_ERROR, "Unsupported version 2"},
      {"body longer than input", "01 05 07000000", Error::SERIALIZATION_INPUT_OVERRUN,
       "Need 5 bytes but only 4 remain"},
      {"field longer than body", "01 03 07000000", Error::SERIALIZATION_INPUT_OVERRUN,
       "Need 4 bytes but only 3 remain"},
  };
  for (const Bad& bad : cases) {
    SCOPED_TRACE(bad.name);
    Req::Close close;
    try {
      decode(close, hex(bad.wire));
      // Reached only if decoding returned, which would otherwise let the case pass unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (Exception& e) {
      EXPECT_EQ(e.code(), bad.code);
      EXPECT_STREQ(e.what(), bad.message);
    }
  }

  // In the first, the byte after "/f" is 01 where the terminator belongs. In the second, the
  // ten-byte count is the largest 64-bit value; adding one for the terminator would wrap it to 0,
  // so a bound check done that way would let it through.
  const std::pair<const char*, std::string> strings[] = {
      {"missing terminator", "01 04 02 2f66 01"},
      {"huge string count", "01 0c ffffffffffffffffff01 00 00"},
  };
  for (const auto& item : strings) {
    SCOPED_TRACE(item.first);
    Req::Exists exists;
    Bytes wire = hex(item.second);
    // Any library error will do here; the code is left open.
    EXPECT_NE(overrun_code([&] { decode(exists, wire); }), 0);
  }
}

TEST(FsBrokerParameters, StatusResponseCopiesCodeAndText) {
  Status status(Status::CRITICAL, "disk");
  Resp::Status params(status);
  EXPECT_EQ(to_hex(encode(params)), to_hex(hex("01 0c 01 0a 02000000 04 6469736b 00")));
  // The response must copy the text, not move it out of the caller's status.
  EXPECT_EQ(status.text, "disk");

  Resp::Status decoded;
  decode(decoded, encode(params));
  EXPECT_EQ(decoded.get_status().code, Status::CRITICAL);
  EXPECT_EQ(decoded.get_status().text, "disk");
}

TEST(FsBrokerParameters, ReaddirDecodingAppendsEntries) {
  Resp::Readdir decoded;
  // Seeds the list before decoding: entries are added behind those present, so a caller that
  // reuses a record has to clear it first.
  decoded.get_listing().emplace_back("old", 1, 1, false);
  decode(decoded, encode(Resp::Readdir({{"n", 7, 0x80000000, false}})));
  ASSERT_EQ(decoded.get_listing().size(), 2u);
  EXPECT_EQ(decoded.get_listing()[1].name, "n");
  EXPECT_EQ(decoded.get_listing()[1].length, 7u);
  // The time takes four bytes on the wire and is read as unsigned: 0x80000000 must come back as
  // 2147483648, not as a negative time.
  EXPECT_EQ(decoded.get_listing()[1].last_modification_time, time_t(0x80000000));
}

TEST(FsBrokerParameters, ReaddirCountIsBoundedByTheInput) {
  // A corrupt count is refused before room is reserved for it.
  for (const char* wire : {"01 04 ffffffff", "01 04 ffffff7f", "01 05 01000000 00"}) {
    // The first two claim 4294967295 and 2147483647 entries with no bytes left for them; the third
    // claims one entry and has a single byte, less than an entry's header.
    SCOPED_TRACE(wire);
    Resp::Readdir readdir;
    EXPECT_EQ(overrun_code([&] { decode(readdir, hex(wire)); }),
              Error::SERIALIZATION_INPUT_OVERRUN);
    EXPECT_TRUE(readdir.get_listing().empty());
  }
}

TEST(FsBrokerParameters, FailedDecodeKeepsTheFieldsReadBeforeIt) {
  // The first path is read; the second fails on its terminator and is left empty.
  Req::Rename rename("/old-from", "/old-to");
  // The body of 8 is two strings of 4 bytes each, and only the last byte is wrong, so the failure
  // comes after the first path is complete.
  EXPECT_EQ(overrun_code([&] { decode(rename, hex("01 08 02 2f61 00 02 2f62 01")); }),
            Error::SERIALIZATION_BAD_VSTR);
  EXPECT_STREQ(rename.get_from(), "/a");
  // Empty and not "/old-to": a failed read does not leave the earlier value in place.
  EXPECT_STREQ(rename.get_to(), "");
}
