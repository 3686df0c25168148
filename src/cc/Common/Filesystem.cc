/*
 * Turns broker responses into results and splits path names. Each decoder reads through local
 * copies of the event's payload pointer and length, so the event itself is left untouched; the
 * error code comes first and decides whether anything after it is read. The path helpers work on
 * their own copy of the name and look only at its text, not at a file system.
 */
#include "Common/Filesystem.h"

#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/Serialization.h"

#include <algorithm>

namespace Cindral {

namespace {

void strip_trailing(String& name, char separator, size_t keep) {
  while (name.size() > keep && name.back() == separator)
    name.pop_back();
}

} // namespace

int Filesystem::decode_response(EventPtr& event) {
  const uint8_t* ptr = event->payload;
  size_t remain = event->payload_len;
  return static_cast<int>(Serialization::decode_i32(&ptr, &remain));
}

bool Filesystem::decode_response_exists(EventPtr& event) {
  const uint8_t* ptr = event->payload;
  size_t remain = event->payload_len;
  int error = static_cast<int>(Serialization::decode_i32(&ptr, &remain));
  if (error != Error::OK)
    CINDRAL_THROW(error, "");
  return Serialization::decode_bool(&ptr, &remain);
}

void Filesystem::decode_response_readdir(EventPtr& event, std::vector<Dirent>& listing) {
  const uint8_t* ptr = event->payload;
  size_t remain = event->payload_len;
  int error = static_cast<int>(Serialization::decode_i32(&ptr, &remain));
  if (error != Error::OK)
    CINDRAL_THROW(error, "");
  listing.clear();
  int32_t count = static_cast<int32_t>(Serialization::decode_i32(&ptr, &remain));
  // The count comes from the peer: reserve no more than the input can hold, since every
  // entry takes at least 17 bytes. The decoding below fails where the input runs out.
  if (count < 0)
    CINDRAL_THROWF(Error::SERIALIZATION_INPUT_OVERRUN, "Bad entry count %d", count);
  // With 34 bytes left and a claimed count of 1000000, room for only 2 entries is reserved.
  listing.reserve(std::min<size_t>(static_cast<size_t>(count), remain / 17));
  Dirent entry;
  for (int32_t i = 0; i < count; ++i) {
    // One entry object is reused; decoding overwrites all four of its fields, so nothing carries
    // over from the previous one.
    entry.decode(&ptr, &remain);
    listing.push_back(entry);
  }
}

// Trailing separators are dropped first, so "/a/b/" and "/a/b" both give "/a".
String Filesystem::dirname(String name, char separator) {
  if (name.size() == 1 && name[0] == separator)
    return name;
  strip_trailing(name, separator, 0);
  size_t pos = name.rfind(separator);
  if (pos == String::npos)
    return ".";
  if (pos == 0)
    return String(1, separator);
  name.resize(pos);
  // Removes doubled separators, as in "a//b", which gives "a"; keeping one character lets "//a"
  // give "/" rather than an empty string.
  strip_trailing(name, separator, 1);
  return name;
}

String Filesystem::basename(String name, char separator) {
  if (name.size() == 1 && name[0] == separator)
    return name;
  strip_trailing(name, separator, 0);
  size_t pos = name.rfind(separator);
  if (pos != String::npos)
    name = name.substr(pos + 1);
  strip_trailing(name, separator, 1);
  return name;
}

} // namespace Cindral
