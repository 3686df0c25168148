// Applies arbitrary text as a proxy-map update. Whatever the map holds afterwards must be
// consistent both ways (name to address and back), and the map's own update message, applied
// to an empty map, must give the same mappings.

#include "AsyncComm/CommBuf.h"
#include "AsyncComm/ProxyMap.h"
#include "Common/Error.h"
#include "Common/InetAddr.h"
#include "FuzzCheck.h"

#include <algorithm>
#include <sstream>
#include <vector>

using namespace Cindral;

namespace {

/// The payload of the map's full update message, one line per mapping, sorted.
std::vector<String> update_lines(ProxyMap& map, String* text) {
  CommBufPtr cbp(map.create_update_message());
  FUZZ_CHECK(cbp->data.size >= 38);
  FUZZ_CHECK(cbp->header.flags == CommHeader::FLAG_PROXY_MAP_UPDATE);
  text->assign(reinterpret_cast<const char*>(cbp->data.base) + 38, cbp->data.size - 38);
  std::vector<String> lines;
  std::istringstream in(*text);
  for (String line; std::getline(in, line);)
    lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ProxyMap map;
  ProxyMapT invalidated, added;
  String message(reinterpret_cast<const char*>(data), size);
  try {
    map.update_mappings(message, invalidated, added);
  } catch (const Exception& e) {
    Fuzz::check_refusal(e, {Error::BAD_DOMAIN_NAME});
  }

  String text;
  std::vector<String> lines = update_lines(map, &text);
  for (const auto& line : lines) {
    auto tab1 = line.find('\t');
    auto tab2 = line.find('\t', tab1 + 1);
    FUZZ_CHECK(tab1 != String::npos && tab2 != String::npos);
    String name = line.substr(0, tab1);
    String hostname, expected_host = line.substr(tab1 + 1, tab2 - tab1 - 1);
    InetAddr addr;
    FUZZ_CHECK(map.get_mapping(name, hostname, addr));
    FUZZ_CHECK(hostname == expected_host);
    FUZZ_CHECK(InetAddr::format(addr) == line.substr(tab2 + 1));
    FUZZ_CHECK(map.get_proxy(addr) == name);
  }

  ProxyMap copy;
  ProxyMapT copy_invalidated, copy_added;
  copy.update_mappings(text, copy_invalidated, copy_added);
  FUZZ_CHECK(copy_invalidated.empty());
  FUZZ_CHECK(copy_added.size() == lines.size());
  String copy_text;
  FUZZ_CHECK(update_lines(copy, &copy_text) == lines);
  return 0;
}
