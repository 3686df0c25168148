#include "Common/Error.h"

#include <cstdint>
#include <unordered_map>

namespace Cindral {
namespace Error {

namespace {

struct ErrorInfo {
  int32_t code;
  const char* text;
};

// The table in its documented order, closed by an entry without text.
// clang-format off
const ErrorInfo error_info[] = {
#define CINDRAL_ERROR_INFO(name, code, text) {name, text},
    CINDRAL_ERROR_TABLE(CINDRAL_ERROR_INFO)
#undef CINDRAL_ERROR_INFO
    {0, nullptr},
};
// clang-format on

typedef std::unordered_map<int, const char*> TextMap;

TextMap build_text_map() {
  TextMap map(10);
  for (const ErrorInfo* info = error_info; info->text; ++info)
    map.emplace(info->code, info->text);
  return map;
}

// Built on first use, so that code running before main can look texts up too;
// the map is never changed afterwards and needs no lock.
const TextMap& text_map() {
  static const TextMap map = build_text_map();
  return map;
}

// Fills the map while the process starts.
const TextMap& text_map_at_start = text_map();

} // namespace

const char* get_text(int error) {
  const TextMap& map = text_map();
  auto it = map.find(error);
  return it == map.end() ? "ERROR NOT REGISTERED" : it->second;
}

std::ostream& generate_html_error_code_documentation(std::ostream& out) {
  out << "<table border=\"1\" cellpadding=\"4\" cellspacing=\"1\" style=\"width: 720px; \">\n"
      << "<thead><tr><th scope=\"col\">Code<br />(hexidecimal)</th>\n"
      << "<th scope=\"col\">Code<br />(decimal)</th>\n"
      << "<th scope=\"col\">Description</th></tr></thead><tbody>\n";
  for (const ErrorInfo* info = error_info; info->text; ++info) {
    if (info->code < 0)
      out << "<tr><td style=\"text-align: right; \"><code></code></td>\n";
    else
      out << "<tr><td style=\"text-align: right; \"><code>0x" << std::hex << info->code << std::dec
          << "</code></td>\n";
    out << "<td style=\"text-align: right; \"><code>" << info->code << "</code></td>\n"
        << "<td>" << info->text << "</td></tr>\n";
  }
  out << "</tbody></table>\n";
  out.flush();
  return out;
}

} // namespace Error
} // namespace Cindral
