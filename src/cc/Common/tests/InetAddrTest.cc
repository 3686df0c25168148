/*
 * Checks how IPv4 addresses are parsed, resolved, printed, put on the wire and used as map keys.
 * Addresses and ports are stored in network byte order, while the numeric arguments are in host
 * order, so many checks compare stored bytes directly. Text goes through parsing first or through
 * name resolution, and a constructor throws where the static initialize returns false. Decoding
 * moves a pointer and a remaining count together, which the tests follow to see exactly how much
 * was consumed.
 */
#include "Common/InetAddr.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/SockAddrMap.h"

#include "LogCapture.h"
#include "TextOf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <vector>

using namespace Cindral;

namespace {

/// The four address bytes as stored.
std::vector<int> octets(const sockaddr_in& addr) {
  // The field holds network byte order, so its bytes in memory already run in dotted order on any
  // machine.
  const uint8_t* p = (const uint8_t*)&addr.sin_addr.s_addr;
  return {p[0], p[1], p[2], p[3]};
}

// The top-level name invalid is reserved and never resolves, so lookups of this host fail whatever
// the network.
const char* unresolvable = "no-such-host.invalid";

} // namespace

TEST(InetAddr, ParseIpv4) {
  struct Case {
    const char* text;
    bool accepted;
    std::vector<int> bytes;
  } cases[] = {
      {"10.1.2.3", true, {10, 1, 2, 3}},
      {"0.0.0.0", true, {127, 0, 0, 1}},
      {"2130706433", true, {127, 0, 0, 1}},
      {"1", true, {0, 0, 0, 1}},
      {"4294967294", true, {255, 255, 255, 254}},
      {"0x7f.0.0.1", true, {127, 0, 0, 1}},
      {"0177.0.0.1", true, {127, 0, 0, 1}},
      {"300.1.1.1", true, {44, 1, 1, 1}},
      {"0", false, {}},
      {"4294967295", false, {}},
      {"-5", false, {}},
      {"", false, {}},
      {"1.2.3", false, {}},
      {"1.2.3.4.5", false, {}},
      {"1.2.3.4x", false, {}},
      {"host.example", false, {}},
  };
  for (const Case& c : cases) {
    sockaddr_in addr;
    // The fill pattern exposes any checked field that the parser leaves unset.
    memset(&addr, 0xAB, sizeof(addr));
    EXPECT_EQ(c.accepted, InetAddr::parse_ipv4(c.text, 15863, addr, 0)) << c.text;
    // The family and port are set whatever the outcome.
    EXPECT_EQ(AF_INET, addr.sin_family) << c.text;
    EXPECT_EQ(15863, ntohs(addr.sin_port)) << c.text;
    if (c.accepted) {
      EXPECT_EQ(c.bytes, octets(addr)) << c.text;
    }
  }
  sockaddr_in addr;
  // A fixed base of 10 reads 010 as 10; base 0 would take it as octal and give 8.
  EXPECT_TRUE(InetAddr::parse_ipv4("010.0.0.1", 1, addr, 10));
  EXPECT_EQ((std::vector<int>{10, 0, 0, 1}), octets(addr));
}

TEST(InetAddr, IsIpv4) {
  // This check is stricter on range than parsing, which accepts 300.1.1.1. It still lets an empty
  // octet through, as in 1..2.3, but nothing may follow the fourth octet, not even a dot or a
  // space.
  struct Case {
    const char* text;
    bool ipv4;
  } cases[] = {
      {"10.1.2.3", true},   {"0.0.0.0", true},    {"255.255.255.255", true}, {"1..2.3", true},
      {"", false},          {"256.1.1.1", false}, {"-1.1.1.1", false},       {"1.2.3.4.", false},
      {"1.2.3.4.5", false}, {"1.2.3", false},     {"1.2.3.4 ", false},       {"localhost", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.ipv4, InetAddr::is_ipv4(c.text)) << c.text;
}

TEST(InetAddr, Construction) {
  InetAddr zero;
  // Looking at the raw bytes covers the padding as well. It must be zero for addresses to be
  // compared with memcmp, as the encoding test does.
  const uint8_t* raw = (const uint8_t*)&zero;
  EXPECT_EQ(std::vector<uint8_t>(16, 0), std::vector<uint8_t>(raw, raw + 16));
  EXPECT_EQ(16u, sizeof(InetAddr));

  InetAddr numeric(0x0A010203, 15863);
  EXPECT_EQ(AF_INET, numeric.sin_family);
  EXPECT_EQ((std::vector<int>{10, 1, 2, 3}), octets(numeric));
  EXPECT_EQ(15863, ntohs(numeric.sin_port));

  struct Case {
    const char* endpoint;
    const char* formatted;
  } cases[] = {
      {"10.1.2.3:15863", "10.1.2.3:15863"},
      {"15863", "127.0.0.1:15863"}, // a bare number is a local port
      {"somehost", "127.0.0.1:0"},  // no port: this machine, port 0
      {"localhost:99", "127.0.0.1:99"},
      {"0.0.0.0:8080", "127.0.0.1:8080"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.formatted, InetAddr::format(InetAddr(String(c.endpoint)), ':')) << c.endpoint;
  EXPECT_EQ("127.0.0.1:7", InetAddr::format(InetAddr("localhost", 7), ':'));
  EXPECT_EQ("10.1.2.3:7", InetAddr::format(InetAddr("10.1.2.3", 7), ':'));
}

TEST(InetAddr, UnresolvableNames) {
  LogCapture log;
  log.writer()->show_line_numbers = false;
  // The exception text quotes the failed expression itself, parameter names included, so renaming
  // host or endpoint in the constructors changes these messages.
  struct Case {
    std::function<InetAddr()> make;
    const char* message;
  } cases[] = {
      {[] { return InetAddr(unresolvable, 80); },
       "failed expectation: initialize(this, host.c_str(), port)"},
      {[] { return InetAddr(String(unresolvable) + ":80"); },
       "failed expectation: initialize(this, endpoint.c_str())"},
  };
  for (const Case& c : cases) {
    try {
      c.make();
      ADD_FAILURE() << c.message;
    } catch (const Exception& e) {
      EXPECT_EQ(Error::BAD_DOMAIN_NAME, e.code());
      EXPECT_STREQ(c.message, e.what());
    }
  }
  sockaddr_in addr;
  // Called directly, a failed lookup is a false result and not an exception. It adds the third of
  // the three log lines expected below, after one from each constructor.
  EXPECT_FALSE(InetAddr::initialize(&addr, unresolvable, 80));
  // One ERROR line per failed resolution, and no FATAL.
  String text = log.text();
  EXPECT_THAT(text, testing::MatchesRegex("(ERROR  : gethostbyname 'no-such-host.invalid': "
                                          "error: [0-9]+\n){3}"));
}

TEST(InetAddr, ParseEndpoint) {
  // The default port applies just when there is no colon: "example:" gives 0, not 99. Ports are
  // cut to 16 bits, so 70000 becomes 4464, and in a:1:2 the number ends at the second colon.
  struct Case {
    const char* text;
    int default_port;
    const char* host;
    uint16_t port;
  } cases[] = {
      {"example:8080", 0, "example", 8080},
      {"example", 99, "example", 99},
      {"example:", 99, "example", 0},
      {"example:70000", 0, "example", 70000 - 65536},
      {"a:1:2", 0, "a", 1},
      {":5", 0, "", 5},
  };
  for (const Case& c : cases) {
    Endpoint e = InetAddr::parse_endpoint(c.text, c.default_port);
    EXPECT_EQ(c.host, e.host) << c.text;
    EXPECT_EQ(c.port, e.port) << c.text;
  }
  EXPECT_EQ("example:8080", text_of(InetAddr::parse_endpoint("example:8080", 0)));
}

TEST(InetAddr, Formatting) {
  InetAddr addr("10.1.2.3", 15863);
  EXPECT_EQ("10.1.2.3:15863", InetAddr::format(addr, ':'));
  EXPECT_EQ("10.1.2.3/15863", InetAddr::format(addr, '/'));
  EXPECT_EQ("10.1.2.3", InetAddr::format_ipaddress(addr));
  // The hex form is not padded, so the leading octet 10 prints as a, not 0a; the port 15863 is
  // 0x3df7.
  EXPECT_EQ("a010203:3df7", InetAddr::hex(addr, ':'));
  EXPECT_EQ("10.1.2.3:15863", text_of(static_cast<const sockaddr_in&>(addr)));
  InetAddr high("255.0.0.9", 65535);
  EXPECT_EQ("255.0.0.9:65535", InetAddr::format(high, ':'));
  EXPECT_EQ("ff000009-ffff", InetAddr::hex(high, '-'));
}

TEST(InetAddr, Encoding) {
  // The first byte is the version and the second the length of the body, here 8. The body ends
  // with the port, 0x3DF7 = 15863, and the four address octets, both in network order.
  const std::vector<uint8_t> wire = {0x01, 0x08, 0x10, 0x02, 0x3D, 0xF7, 0x0A, 0x01, 0x02, 0x03};
  InetAddr addr("10.1.2.3", 15863);
  EXPECT_EQ(10u, addr.encoded_length());
  std::vector<uint8_t> buf(10);
  uint8_t* p = buf.data();
  addr.encode(&p);
  EXPECT_EQ(buf.data() + 10, p);
  EXPECT_EQ(wire, buf);

  InetAddr decoded;
  const uint8_t* in = wire.data();
  size_t remain = wire.size();
  decoded.decode(&in, &remain);
  EXPECT_EQ(0u, remain);
  // The whole structure is compared, so decoding has to restore the family too and leave the
  // padding zero.
  EXPECT_EQ(0, memcmp(&addr, &decoded, sizeof(addr)));

  // The legacy form is the same body without version and length, so it starts at offset 2 and
  // takes 8 bytes.
  InetAddr legacy;
  in = wire.data() + 2;
  remain = 8;
  legacy.legacy_decode(&in, &remain);
  EXPECT_EQ(0u, remain);
  EXPECT_EQ("10.1.2.3:15863", InetAddr::format(legacy, ':'));
  EXPECT_EQ(AF_INET, legacy.sin_family);

  // A longer body from a later writer: the tail is skipped.
  std::vector<uint8_t> longer = {0x01, 0x0A, 0x10, 0x02, 0x3D, 0xF7, 0x0A,
                                 0x01, 0x02, 0x03, 0xEE, 0xEE, 0x55};
  // The length byte 0x0A announces a body of 10 bytes. The address uses 8, the two 0xEE bytes are
  // skipped, and the pointer stops at 0x55, which belongs to whatever comes next.
  InetAddr skipped;
  in = longer.data();
  remain = longer.size();
  skipped.decode(&in, &remain);
  EXPECT_EQ(1u, remain);
  EXPECT_EQ(0x55, *in);
  EXPECT_EQ("10.1.2.3:15863", InetAddr::format(skipped, ':'));
}

TEST(InetAddr, DecodingErrors) {
  // The version is checked before the body is touched. In the third case the length byte limits
  // the body to 4 bytes, which the fields up to the port use up, so the address finds 0 left
  // although the buffer holds 4 more.
  struct Case {
    std::vector<uint8_t> bytes;
    int code;
    const char* message;
  } cases[] = {
      {{0x02, 0x08}, Error::PROTOCOL_ERROR, "Unsupported InetAddr version 2"},
      {{0x01, 0x08, 0x10, 0x02},
       Error::SERIALIZATION_INPUT_OVERRUN,
       "Need 8 bytes but only 2 remain"},
      // A body shorter than an address cannot be read past.
      {{0x01, 0x04, 0x10, 0x02, 0x3D, 0xF7, 0x0A, 0x01, 0x02, 0x03},
       Error::SERIALIZATION_INPUT_OVERRUN,
       "Need 4 bytes but only 0 remain"},
      {{}, Error::SERIALIZATION_INPUT_OVERRUN, "Need 1 bytes but only 0 remain"},
  };
  for (const Case& c : cases) {
    InetAddr addr;
    const uint8_t* in = c.bytes.data();
    size_t remain = c.bytes.size();
    try {
      addr.decode(&in, &remain);
      ADD_FAILURE() << c.message;
    } catch (const Exception& e) {
      EXPECT_EQ(c.code, e.code()) << c.message;
      EXPECT_STREQ(c.message, e.what());
    }
  }
}

TEST(InetAddr, MapKeysIgnoreTheFamily) {
  InetAddr a("10.1.2.3", 15863);
  InetAddr b = a;
  b.sin_family = AF_UNSPEC;
  SockAddrHash hash;
  SockAddrEqual equal;
  EXPECT_EQ(hash(a), hash(b));
  EXPECT_TRUE(equal(a, b));
  // Both values are combined as stored, in network order, so the hash is tied to the byte order of
  // the machine and has no place in stored data.
  EXPECT_EQ((size_t)(a.sin_addr.s_addr ^ a.sin_port), hash(a));
  EXPECT_FALSE(equal(a, InetAddr("10.1.2.3", 15864)));
  EXPECT_FALSE(equal(a, InetAddr("10.1.2.4", 15863)));

  std::unordered_map<InetAddr, int, SockAddrHash, SockAddrEqual> map;
  map[a] = 1;
  // The keys count as equal, so this replaces the value 1 instead of adding an entry. Together
  // with the other port that makes 2 entries.
  map[b] = 2;
  map[InetAddr("10.1.2.3", 1)] = 3;
  EXPECT_EQ(2u, map.size());
  EXPECT_EQ(2, map[a]);
}
