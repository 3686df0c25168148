/*
 * Checks the table that maps proxy names to a hostname and an address, fed either by tab-separated
 * text or by direct calls. The two `describe` overloads turn a map into one sorted string, so an
 * expected state can be a plain literal whatever order the entries come in. Changes to the table
 * are reported through two output maps, one for mappings that went away and one for new ones, and
 * the tests compare both with the resulting table. The last test closes the loop by feeding the
 * text one map produces to a second, empty map.
 */
#include "AsyncComm/ProxyMap.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/tests/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace Cindral;

namespace {

// The check is not fatal: a literal that fails to parse marks the test as failed, and the address
// is still returned.
InetAddr addr(const char* text) {
  InetAddr a;
  EXPECT_TRUE(InetAddr::initialize(&a, text));
  return a;
}

/// "name=hostname@a.b.c.d:port" entries, sorted, joined by blanks.
std::string describe(const ProxyMapT& map) {
  std::vector<std::string> entries;
  for (const auto& [name, info] : map)
    entries.push_back(name + "=" + info.hostname + "@" + InetAddr::format(info.addr, ':'));
  std::sort(entries.begin(), entries.end());
  std::string text;
  for (const auto& e : entries)
    text += (text.empty() ? "" : " ") + e;
  return text;
}

/// The whole table, in the form of `describe`.
std::string describe(ProxyMap& map) {
  std::string groups = map.to_str();
  std::vector<std::string> entries;
  size_t start = 0;
  while (start < groups.size()) {
    size_t end = groups.find("),", start);
    std::string group = groups.substr(start + 1, end - start - 1);
    size_t c1 = group.find(','), c2 = group.find(',', c1 + 1);
    entries.push_back(group.substr(0, c1) + "=" + group.substr(c1 + 1, c2 - c1 - 1) + "@" +
                      group.substr(c2 + 1));
    start = end + 2;
  }
  std::sort(entries.begin(), entries.end());
  std::string text;
  for (const auto& e : entries)
    text += (text.empty() ? "" : " ") + e;
  return text;
}

} // namespace

TEST(ProxyMapTest, UpdateTable) {
  struct Case {
    const char* name;
    std::string message;
    const char* invalidated;
    // Stays empty when only the hostname changes. It is not the net effect either: in the last row
    // c is listed, although the following line takes its address and removes it from the table.
    const char* added;
    const char* after;
    // A piece of text the log must contain; empty demands that nothing is logged.
    const char* log;
  } cases[] = {
      {"move a name", "a\th2\t10.0.0.2:15863\n", "a=h1@10.0.0.1:15863", "a=h2@10.0.0.2:15863",
       "a=h2@10.0.0.2:15863", ""},
      {"take over an address", "b\th2\t10.0.0.1:15863\n", "a=unknown@10.0.0.1:15863",
       "b=h2@10.0.0.1:15863", "b=h2@10.0.0.1:15863", ""},
      {"same address, new hostname", "a\th9\t10.0.0.1:15863\n", "", "", "a=h9@10.0.0.1:15863", ""},
      {"delete unknown", "z\t--DELETED--\t10.0.0.9:1\n", "", "", "a=h1@10.0.0.1:15863",
       "Removal message received for z, but not in map."},
      {"delete known, other address", "a\t--DELETED--\t10.0.0.7:15863\n",
       "a=--DELETED--@10.0.0.1:15863", "", "",
       "Proxy map removal message for a contains 10.0.0.7:15863, but map contains "
       "10.0.0.1:15863"},
      {"delete known", "a\t--DELETED--\t10.0.0.1:15863", "a=--DELETED--@10.0.0.1:15863", "", "",
       ""},
      {"empty payload", "", "", "", "a=h1@10.0.0.1:15863", ""},
      {"short line skipped", "a\th2\nc\th3\t10.0.0.3:1\n", "", "c=h3@10.0.0.3:1",
       "a=h1@10.0.0.1:15863 c=h3@10.0.0.3:1", "fewer than three fields"},
      {"empty lines and fields", "\n\nc\t\th3\t\t10.0.0.3:1\n\n", "", "c=h3@10.0.0.3:1",
       "a=h1@10.0.0.1:15863 c=h3@10.0.0.3:1", ""},
      {"several lines", "c\th3\t10.0.0.3:1\na\th1\t10.0.0.3:1\n",
       "a=h1@10.0.0.1:15863 c=unknown@10.0.0.3:1", "a=h1@10.0.0.3:1 c=h3@10.0.0.3:1",
       "a=h1@10.0.0.3:1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyMap map;
    ProxyMapT ignored, invalidated, added;
    // The changes reported for this setup step go to `ignored`, so the maps checked below hold
    // only what the message caused.
    map.update_mapping("a", "h1", addr("10.0.0.1:15863"), ignored, ignored);
    LogCapture log;
    std::string message = c.message;
    map.update_mappings(message, invalidated, added);
    EXPECT_EQ(c.invalidated, describe(invalidated));
    EXPECT_EQ(c.added, describe(added));
    EXPECT_EQ(c.after, describe(map));
    if (*c.log)
      EXPECT_TRUE(log.contains(c.log)) << log.text();
    else
      EXPECT_EQ("", log.text());
  }
}

TEST(ProxyMapTest, ReverseLookupFollowsChanges) {
  ProxyMap map;
  ProxyMapT invalidated, added;
  std::string message = "a\th1\t10.0.0.1:15863\n";
  map.update_mappings(message, invalidated, added);
  InetAddr old_addr = addr("10.0.0.1:15863"), new_addr = addr("10.0.0.2:15863");
  EXPECT_EQ("a", map.get_proxy(old_addr));

  // Same name and hostname, new address. The reverse lookup has to drop the old address as well,
  // or it would still answer "a" for it.
  message = "a\th1\t10.0.0.2:15863\n";
  map.update_mappings(message, invalidated, added);
  // An address without a proxy gives an empty string.
  EXPECT_EQ("", map.get_proxy(old_addr));
  EXPECT_EQ("a", map.get_proxy(new_addr));

  String hostname;
  InetAddr found;
  EXPECT_TRUE(map.get_mapping("a", hostname, found));
  EXPECT_EQ("h1", hostname);
  EXPECT_EQ("10.0.0.2:15863", InetAddr::format(found, ':'));
  EXPECT_FALSE(map.get_mapping("b", hostname, found));
}

TEST(ProxyMapTest, AddressesMustBeNumeric) {
  for (const char* text : {"localhost:80", "somehost:1", "10.0.0.3", "10.0.0.3:", "10.0.0.3:x",
                           "10.0.0.3:70000", "1.2.3:80"}) {
    SCOPED_TRACE(text);
    ProxyMap map;
    ProxyMapT invalidated, added;
    // The bad address is on the second line, behind a good one, so the test also shows how far a
    // refused message gets.
    std::string message = std::string("c\th3\t10.0.0.3:1\nd\th4\t") + text + "\n";
    try {
      map.update_mappings(message, invalidated, added);
      ADD_FAILURE() << "address accepted";
    } catch (const Exception& e) {
      EXPECT_EQ(Error::BAD_DOMAIN_NAME, e.code());
    }
    // The lines before the bad one stay applied.
    EXPECT_EQ("c=h3@10.0.0.3:1", describe(map));
    // The output map is filled as the lines are applied, so it lists c even though the call ended
    // in an exception.
    EXPECT_EQ("c=h3@10.0.0.3:1", describe(added));
  }
}

TEST(ProxyMapTest, MasterOperations) {
  ProxyMap map;
  ProxyMapT invalidated, added;
  map.update_mapping("a", "h1", addr("10.0.0.1:1"), invalidated, added);
  EXPECT_EQ("a=h1@10.0.0.1:1", describe(added));

  invalidated.clear();
  added.clear();
  // Only the hostname differs. The table takes it over, but neither output map mentions it, as the
  // address stays valid.
  map.update_mapping("a", "h2", addr("10.0.0.1:1"), invalidated, added);
  EXPECT_EQ("", describe(invalidated));
  EXPECT_EQ("", describe(added));
  EXPECT_EQ("a=h2@10.0.0.1:1", describe(map));

  map.remove_mapping("a", invalidated);
  EXPECT_EQ("a=--DELETED--@10.0.0.1:1", describe(invalidated));
  EXPECT_EQ("", describe(map));

  invalidated.clear();
  // Removing a name that is already gone reports nothing.
  map.remove_mapping("a", invalidated);
  EXPECT_TRUE(invalidated.empty());
}

TEST(ProxyMapTest, UpdateMessage) {
  ProxyMap map;
  {
    CommBufPtr empty(map.create_update_message());
    // Without mappings the message is the 38-byte header alone.
    EXPECT_EQ(38u, empty->data.size);
    EXPECT_EQ(38u, empty->header.total_len);
    EXPECT_EQ(CommHeader::FLAG_PROXY_MAP_UPDATE, empty->header.flags);
  }

  ProxyMapT invalidated, added;
  map.update_mapping("a", "h1", addr("10.0.0.1:15863"), invalidated, added);
  map.update_mapping("b", "h2", addr("10.0.0.2:80"), invalidated, added);
  CommBufPtr cbuf(map.create_update_message());
  // The header must be encoded into the buffer before the bytes are read back as a receiver would
  // see them.
  cbuf->write_header_and_reset();

  const uint8_t* ptr = cbuf->data.base;
  size_t remaining = cbuf->data.size;
  CommHeader header;
  // Decoding moves `ptr` and `remaining` past the header, which leaves exactly the payload.
  header.decode(&ptr, &remaining);
  EXPECT_EQ(CommHeader::FLAG_PROXY_MAP_UPDATE, header.flags);
  EXPECT_EQ(0u, header.id);
  EXPECT_EQ(0u, header.gid);
  EXPECT_EQ(0u, header.timeout_ms);
  EXPECT_EQ(0u, header.command);
  EXPECT_EQ(cbuf->data.size, header.total_len);

  std::string payload((const char*)ptr, remaining);
  std::string line_a = "a\th1\t10.0.0.1:15863\n", line_b = "b\th2\t10.0.0.2:80\n";
  // Both orders are accepted, since the map promises none for its lines.
  EXPECT_TRUE(payload == line_a + line_b || payload == line_b + line_a) << payload;

  ProxyMap copy;
  copy.update_mappings(payload, invalidated, added);
  EXPECT_EQ(describe(map), describe(copy));
}
