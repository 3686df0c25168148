#pragma once

#include "Common/Endpoint.h"
#include "Common/String.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <netinet/in.h>

namespace Cindral {

/// An IPv4 socket address: a sockaddr_in and nothing more, so it can be
/// handed to the socket calls, used as a map key and stored in records.
///
/// Encoded (version 1) as [i8 1][vi32 8][i8 16][i8 family][port, most
/// significant byte first][address, first octet first].
class InetAddr : public sockaddr_in {
public:
  /// All zero (family 0).
  InetAddr();

  /// The address of `host` (a dotted quad, a single number or a name) with
  /// `port`; throws BAD_DOMAIN_NAME when the name does not resolve.
  InetAddr(const String& host, uint16_t port);

  /// The address of a "host:port" text; see initialize(sockaddr_in*, const
  /// char*). Throws BAD_DOMAIN_NAME when the name does not resolve.
  explicit InetAddr(const String& endpoint);

  /// `ip` and `port` given in host byte order.
  InetAddr(uint32_t ip, uint16_t port);

  /// True when `s` is exactly four decimal numbers of 0 to 255 separated by
  /// single dots.
  static bool is_ipv4(const char* s);

  /// Reads a dotted quad (each number stored modulo 256, in the given
  /// base; 0.0.0.0 becomes 127.0.0.1) or a single number of 1 to
  /// 0xFFFFFFFE. Sets the family and the port whatever the result.
  static bool parse_ipv4(const char* s, uint16_t port, sockaddr_in& addr, int base = 0);

  /// `host` read as by parse_ipv4(), else resolved as a name (0.0.0.0
  /// becomes 127.0.0.1). Logs and returns false when the name does not
  /// resolve.
  static bool initialize(sockaddr_in* addr, const char* host, uint16_t port);

  /// "host:port" resolved with its port; a text without a port, or whose
  /// port reads as 0, is "localhost" with the port the whole text reads as
  /// (so a bare number is a port on this machine).
  static bool initialize(sockaddr_in* addr, const char* endpoint);

  /// `ip` and `port` given in host byte order.
  static bool initialize(sockaddr_in* addr, uint32_t ip, uint16_t port);

  /// The host before the first ':' and the decimal port after it, or the
  /// whole text and `default_port` when there is no ':'.
  static Endpoint parse_endpoint(const char* endpoint, int default_port = 0);

  /// "10.1.2.3:15863" with `sep` ':'.
  static String format(const sockaddr_in& addr, int sep = ':');

  /// "10.1.2.3".
  static String format_ipaddress(const sockaddr_in& addr);

  /// "a010203:3df7": the address and the port in hexadecimal.
  static String hex(const sockaddr_in& addr, int sep = ':');

  uint8_t encoding_version() const { return 1; }
  size_t encoded_length_internal() const { return 8; }
  size_t encoded_length() const;
  void encode_internal(uint8_t** bufp) const;
  void encode(uint8_t** bufp) const;
  void decode_internal(uint8_t version, const uint8_t** bufp, size_t* remainp);
  void decode(const uint8_t** bufp, size_t* remainp);

  /// Reads the 8-byte body alone, without version and length.
  void legacy_decode(const uint8_t** bufp, size_t* remainp);
};

/// Writes format(addr, ':').
std::ostream& operator<<(std::ostream& out, const sockaddr_in& addr);

} // namespace Cindral
