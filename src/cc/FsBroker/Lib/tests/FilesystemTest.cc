/*
 * Exercises the path helpers and the client-side decoding of file system responses. The payloads
 * are assembled as byte strings, wrapped in an event by response and handed to the decoders. A
 * payload starts with a four-byte code, and the decoders for exists and readdir are expected to
 * throw when it is not 0. code_of turns a thrown Exception into its code, so failures can be
 * compared like values.
 */
#include "Common/Filesystem.h"

#include "Common/Error.h"
#include "Common/Exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace Cindral;

namespace {

/// A response event whose payload is a heap copy of `bytes`, exactly sized.
EventPtr response(const std::string& bytes) {
  auto event = std::make_shared<Event>(Event::MESSAGE, InetAddr());
  // At least one byte is allocated even for an empty payload; otherwise the size is exact, so a
  // memory checker can notice a decoder reading one byte too far.
  uint8_t* payload = new uint8_t[bytes.size() ? bytes.size() : 1];
  memcpy(payload, bytes.data(), bytes.size());
  event->payload = payload;
  event->payload_len = bytes.size();
  return event;
}

std::string i32(uint32_t v) {
  return std::string(reinterpret_cast<const char*>(&v), 4);
}

std::string dirent(const FilesystemDirent& entry) {
  std::string out(entry.encoded_length(), '\0');
  uint8_t* ptr = reinterpret_cast<uint8_t*>(out.data());
  entry.encode(&ptr);
  return out;
}

// Returns 0 when fn does not throw, and then leaves message untouched; exceptions of other types
// pass through.
int code_of(const std::function<void()>& fn, std::string* message = nullptr) {
  try {
    fn();
  } catch (Exception& e) {
    if (message)
      *message = e.what();
    return e.code();
  }
  return 0;
}

} // namespace

TEST(Filesystem, PathHelpers) {
  // One trailing slash is ignored and a doubled one counts as one, so /a/b/ gives /a and b. A lone
  // / is its own directory and base name, while /// yields . and an empty name.
  const struct {
    const char* name;
    const char* dirname;
    const char* basename;
  } cases[] = {
      {"/a/b", "/a", "b"}, {"/a/b/", "/a", "b"}, {"a//b", "a", "b"}, {"/a", "/", "a"},
      {"/", "/", "/"},     {"a", ".", "a"},      {"", ".", ""},      {"///", ".", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Filesystem::dirname(c.name, '/'), c.dirname);
    EXPECT_EQ(Filesystem::basename(c.name, '/'), c.basename);
  }
}

TEST(Filesystem, DecodeResponseCode) {
  EventPtr event = response(i32(0x20003));
  EXPECT_EQ(Filesystem::decode_response(event), 0x20003);
  EventPtr short_event = response("\x03\x00\x02");
  EXPECT_EQ(code_of([&] { Filesystem::decode_response(short_event); }),
            Error::SERIALIZATION_INPUT_OVERRUN);
}

TEST(Filesystem, DecodeExists) {
  Filesystem fs;
  EventPtr yes = response(i32(0) + "\x01");
  EXPECT_TRUE(fs.decode_response_exists(yes));
  // The length is spelled out because a literal holding just a zero byte would convert to an empty
  // string.
  EventPtr no = response(i32(0) + std::string(1, '\0'));
  EXPECT_FALSE(fs.decode_response_exists(no));

  std::string message = "unset";
  EventPtr failed = response(i32(0x20001) + "\x05\x00text");
  EXPECT_EQ(code_of([&] { fs.decode_response_exists(failed); }, &message), 0x20001);
  EXPECT_EQ(message, "");

  EventPtr truncated = response(i32(0));
  EXPECT_EQ(code_of([&] { fs.decode_response_exists(truncated); }, &message),
            Error::SERIALIZATION_INPUT_OVERRUN);
  EXPECT_EQ(message, "Need 1 bytes but only 0 remain");
}

TEST(Filesystem, DecodeReaddir) {
  Filesystem fs;
  // The stale entry shows that decoding replaces the old contents even when the count is 0.
  std::vector<Filesystem::Dirent> listing{{"stale", 1, 1, false}};
  EventPtr empty = response(i32(0) + i32(0));
  fs.decode_response_readdir(empty, listing);
  EXPECT_TRUE(listing.empty());

  EventPtr two =
      response(i32(0) + i32(2) + dirent({"a", 5, 1000, false}) + dirent({"d", 0, 2000, true}));
  fs.decode_response_readdir(two, listing);
  ASSERT_EQ(listing.size(), 2u);
  EXPECT_EQ(listing[0].name, "a");
  EXPECT_EQ(listing[0].length, 5u);
  EXPECT_TRUE(listing[1].is_dir);

  // A short payload fails where it runs out and keeps what was decoded; a corrupt count
  // reserves nothing it cannot fill.
  EventPtr cut = response(i32(0) + i32(0x7fffffff) + dirent({"a", 5, 1000, false}));
  EXPECT_EQ(code_of([&] { fs.decode_response_readdir(cut, listing); }),
            Error::SERIALIZATION_INPUT_OVERRUN);
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].name, "a");

  // A count with all bits set must end in an overrun, not in an empty listing.
  EventPtr negative = response(i32(0) + i32(0xffffffff));
  EXPECT_EQ(code_of([&] { fs.decode_response_readdir(negative, listing); }),
            Error::SERIALIZATION_INPUT_OVERRUN);

  EventPtr failed = response(i32(0x20004));
  EXPECT_EQ(code_of([&] { fs.decode_response_readdir(failed, listing); }), 0x20004);
}
