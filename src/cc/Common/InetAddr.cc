/*
 * Builds IPv4 socket addresses from text or numbers, prints them, and moves them to and from the
 * wire. Text is first tried as a numeric address and goes to the resolver only if that fails.
 * Address and port are kept in network byte order throughout, so code that needs their numeric
 * values converts with ntohl() or ntohs(). On the wire, a version and a length precede the body,
 * which lets decode() step over trailing bytes it does not know.
 */
#include "Common/InetAddr.h"
#include "Common/Error.h"
#include "Common/Exception.h"
#include "Common/Logger.h"
#include "Common/Serialization.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <ostream>
#include <sys/socket.h>

namespace Cindral {

InetAddr::InetAddr() {
  memset(static_cast<sockaddr_in*>(this), 0, sizeof(sockaddr_in));
}

InetAddr::InetAddr(const String& host, uint16_t port) {
  CINDRAL_EXPECT_CODE(initialize(this, host.c_str(), port), Error::BAD_DOMAIN_NAME);
}

InetAddr::InetAddr(const String& endpoint) {
  CINDRAL_EXPECT_CODE(initialize(this, endpoint.c_str()), Error::BAD_DOMAIN_NAME);
}

InetAddr::InetAddr(uint32_t ip, uint16_t port) {
  initialize(this, ip, port);
}

// Accepts decimal octets only and never consults the resolver; parse_ipv4() also takes a single
// number and other bases.
bool InetAddr::is_ipv4(const char* s) {
  if (*s == 0)
    return false;
  const char* p = s;
  for (int i = 0; i < 4; ++i) {
    char* end;
    long value = strtol(p, &end, 10);
    if (value < 0 || value > 255)
      return false;
    p = end;
    if (i < 3) {
      if (*p != '.')
        return false;
      ++p;
    }
  }
  return *p == 0;
}

bool InetAddr::parse_ipv4(const char* s, uint16_t port, sockaddr_in& addr, int base) {
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);

  char* end;
  long long first = strtoll(s, &end, base);
  // The whole text was one number, read as the address itself: "2130706433" is 0x7F000001, that is
  // 127.0.0.1. The lowest and highest 32-bit values are refused, and so is an empty string, which
  // parses as 0.
  if (*end == 0) {
    if (first < 1 || first > 0xFFFFFFFELL)
      return false;
    addr.sin_addr.s_addr = htonl((uint32_t)first);
    return true;
  }

  uint8_t octets[4];
  octets[0] = (uint8_t)first;
  const char* p = end;
  for (int i = 1; i < 4; ++i) {
    if (*p != '.')
      return false;
    octets[i] = (uint8_t)strtol(p + 1, &end, base);
    p = end;
  }
  if (*p != 0)
    return false;
  if ((octets[0] | octets[1] | octets[2] | octets[3]) == 0)
    octets[0] = 127, octets[3] = 1;
  // The octets are already in network order, first one at the lowest address, so they are copied
  // without htonl().
  memcpy(&addr.sin_addr.s_addr, octets, 4);
  return true;
}

bool InetAddr::initialize(sockaddr_in* addr, const char* host, uint16_t port) {
  memset(addr, 0, sizeof(sockaddr_in));
  // Base 0 lets strtoll() and strtol() recognise prefixes: "0x7f.0.0.1" is read as hexadecimal 7f,
  // and a leading 0 means octal.
  if (parse_ipv4(host, port, *addr, 0))
    return true;

  struct hostent hent, *he = nullptr;
  char hbuf[2048];
  int err = 0;
  if (gethostbyname_r(host, &hent, hbuf, sizeof(hbuf), &he, &err) != 0 || he == nullptr ||
      he->h_addrtype != AF_INET || he->h_length != 4 || he->h_addr_list[0] == nullptr) {
    // The lookup can fail without setting err, for instance when the result is not IPv4; the log
    // then still shows a nonzero code.
    if (err == 0)
      err = HOST_NOT_FOUND;
    CINDRAL_ERRORF("gethostbyname '%s': error: %d", host, err);
    return false;
  }
  memcpy(&addr->sin_addr.s_addr, he->h_addr_list[0], 4);
  if (addr->sin_addr.s_addr == 0)
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr->sin_family = AF_INET;
  addr->sin_port = htons(port);
  return true;
}

bool InetAddr::initialize(sockaddr_in* addr, const char* endpoint) {
  // The default port 0 marks an endpoint that named no port. "38030" alone gives host "38030" and
  // port 0, so the text is read again as a port on localhost.
  Endpoint e = parse_endpoint(endpoint, 0);
  if (e.port != 0)
    return initialize(addr, e.host.c_str(), e.port);
  return initialize(addr, "localhost", (uint16_t)strtol(endpoint, nullptr, 10));
}

bool InetAddr::initialize(sockaddr_in* addr, uint32_t ip, uint16_t port) {
  memset(addr, 0, sizeof(sockaddr_in));
  addr->sin_family = AF_INET;
  addr->sin_addr.s_addr = htonl(ip);
  addr->sin_port = htons(port);
  return true;
}

Endpoint InetAddr::parse_endpoint(const char* endpoint, int default_port) {
  Endpoint e;
  // Splits at the first colon; without one, the whole text is the host.
  const char* colon = strchr(endpoint, ':');
  if (colon) {
    e.host.assign(endpoint, colon - endpoint);
    e.port = (uint16_t)strtol(colon + 1, nullptr, 10);
  } else {
    e.host = endpoint;
    e.port = (uint16_t)default_port;
  }
  return e;
}

String InetAddr::format(const sockaddr_in& addr, int sep) {
  const uint8_t* ip = (const uint8_t*)&addr.sin_addr.s_addr;
  return Cindral::format("%d.%d.%d.%d%c%d", (int)ip[0], (int)ip[1], (int)ip[2], (int)ip[3], sep,
                         (int)ntohs(addr.sin_port));
}

String InetAddr::format_ipaddress(const sockaddr_in& addr) {
  const uint8_t* ip = (const uint8_t*)&addr.sin_addr.s_addr;
  return Cindral::format("%d.%d.%d.%d", (int)ip[0], (int)ip[1], (int)ip[2], (int)ip[3]);
}

String InetAddr::hex(const sockaddr_in& addr, int sep) {
  return Cindral::format("%x%c%x", (unsigned)ntohl(addr.sin_addr.s_addr), sep,
                         (unsigned)ntohs(addr.sin_port));
}

size_t InetAddr::encoded_length() const {
  size_t length = encoded_length_internal();
  return 1 + Serialization::encoded_length_vi32(length) + length;
}

void InetAddr::encode_internal(uint8_t** bufp) const {
  // The port and the address go out in the order they are stored in.
  Serialization::encode_i8(bufp, sizeof(sockaddr_in));
  // The body is 8 bytes: the structure size, the family, 2 of port and 4 of address.
  Serialization::encode_i8(bufp, (uint8_t)sin_family);
  memcpy(*bufp, &sin_port, 2);
  *bufp += 2;
  memcpy(*bufp, &sin_addr.s_addr, 4);
  *bufp += 4;
}

void InetAddr::encode(uint8_t** bufp) const {
  Serialization::encode_i8(bufp, encoding_version());
  Serialization::encode_vi32(bufp, encoded_length_internal());
  encode_internal(bufp);
}

void InetAddr::decode_internal(uint8_t, const uint8_t** bufp, size_t* remainp) {
  legacy_decode(bufp, remainp);
}

void InetAddr::legacy_decode(const uint8_t** bufp, size_t* remainp) {
  Serialization::decode_i8(bufp, remainp);
  sin_family = Serialization::decode_i8(bufp, remainp);
  // The little-endian reads give back the bytes in wire order.
  uint16_t port = Serialization::decode_i16(bufp, remainp);
  uint8_t* portp = (uint8_t*)&sin_port;
  // Port 80 is stored as bytes 00 50; the little-endian read gives 0x5000, and taking its low byte
  // first restores 00 50 on any host.
  portp[0] = (uint8_t)port;
  portp[1] = (uint8_t)(port >> 8);
  uint32_t ip = Serialization::decode_i32(bufp, remainp);
  uint8_t* ipp = (uint8_t*)&sin_addr.s_addr;
  for (int i = 0; i < 4; ++i)
    ipp[i] = (uint8_t)(ip >> (8 * i));
}

void InetAddr::decode(const uint8_t** bufp, size_t* remainp) {
  uint8_t version = Serialization::decode_i8(bufp, remainp);
  // Older versions are accepted, newer ones refused before their body is touched.
  if (version > encoding_version())
    CINDRAL_THROWF(Error::PROTOCOL_ERROR, "Unsupported InetAddr version %d", (int)version);
  size_t length = Serialization::decode_vi32(bufp, remainp);
  if (length > *remainp)
    CINDRAL_THROWF(Error::SERIALIZATION_INPUT_OVERRUN, "Need %lu bytes but only %lu remain",
                   (unsigned long)length, (unsigned long)*remainp);
  const uint8_t* end = *bufp + length;
  // The body is decoded against its own length, so a body that is too short cannot draw on the
  // bytes of whatever follows it. Afterwards the caller's pointer and count move by the full
  // stated length, even if less was used.
  size_t remain = length;
  decode_internal(version, bufp, &remain);
  CINDRAL_EXPECT(*bufp <= end);
  *remainp -= length;
  *bufp = end;
}

std::ostream& operator<<(std::ostream& out, const sockaddr_in& addr) {
  return out << InetAddr::format(addr, ':');
}

} // namespace Cindral
